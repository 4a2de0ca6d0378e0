#ifndef PROTOCOL_GETSESSIONIDRESPONSEMESSAGE_H
#define PROTOCOL_GETSESSIONIDRESPONSEMESSAGE_H

#include <cstdint>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// The coordinator's web-service session: its id and 16-byte key.
// Record: +8 u64 session id, +16 the key; 32 bytes.
class GetSessionIDResponseMessage : public ITollbeckMessage
{
public:
    static constexpr uint32_t RecordSize = 32;
    static constexpr uint32_t KeySize = 16;

    // Id 0, key of zeros.
    GetSessionIDResponseMessage();
    // A copy of the 16 key bytes; a null key gives zeros.
    GetSessionIDResponseMessage(uint64_t sessionId, const uint8_t sessionKey[KeySize]);
    // Wipes the key.
    ~GetSessionIDResponseMessage() override;

    uint64_t GetSessionId() const;
    // The 16 key bytes, valid while the message lives.
    const uint8_t* GetKey() const;

    bool FromRecord(const uint8_t* record, uint32_t available) override;
    // Wipes the key; the id stays.
    void Clear() override;
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;

private:
    uint64_t sessionId;
    uint8_t key[KeySize];
};

}  // namespace Tollbeck

#endif  // PROTOCOL_GETSESSIONIDRESPONSEMESSAGE_H
