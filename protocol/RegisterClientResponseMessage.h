#ifndef PROTOCOL_REGISTERCLIENTRESPONSEMESSAGE_H
#define PROTOCOL_REGISTERCLIENTRESPONSEMESSAGE_H

#include <cstdint>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// The coordinator's answer to a registration: status 2 means registered; the flag is
// filled by the coordinator and read by no client. Record: +8 u32 status, +12 u32 flag.
class RegisterClientResponseMessage : public ITollbeckMessage
{
public:
    static constexpr uint32_t RecordSize = 16;
    static constexpr uint32_t RegisteredStatus = 2;

    // Status 0, flag 0.
    RegisterClientResponseMessage();
    RegisterClientResponseMessage(uint32_t status, uint32_t flag);

    uint32_t GetStatus() const;
    uint32_t GetFlag() const;

    bool FromRecord(const uint8_t* record, uint32_t available) override;
    void Clear() override;
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;

private:
    uint32_t status;
    uint32_t flag;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_REGISTERCLIENTRESPONSEMESSAGE_H
