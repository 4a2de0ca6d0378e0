#ifndef PROTOCOL_REGISTERCLIENTREQUESTMESSAGE_H
#define PROTOCOL_REGISTERCLIENTREQUESTMESSAGE_H

#include <cstdint>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// A client registers with the coordinator under a module name ("Service", "Updater").
// Record: +8 the name, at most 32 characters and a NUL, zero-filled to 33 bytes; +41 three
// zero bytes; 44 bytes in all.
class RegisterClientRequestMessage : public ITollbeckMessage
{
public:
    static constexpr uint32_t RecordSize = 44;
    static constexpr uint32_t MaxNameLength = 32;

    // Empty name.
    RegisterClientRequestMessage();
    // The first 32 characters of name; null counts as empty.
    explicit RegisterClientRequestMessage(const char* moduleName);

    // NUL-terminated, at most 32 characters.
    const char* GetName() const;

    // A name field without a NUL in its first 32 bytes gives those 32 characters.
    bool FromRecord(const uint8_t* record, uint32_t available) override;
    void Clear() override;
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;

private:
    void SetName(const char* source);

    char name[MaxNameLength + 1];
};

}  // namespace Tollbeck

#endif  // PROTOCOL_REGISTERCLIENTREQUESTMESSAGE_H
