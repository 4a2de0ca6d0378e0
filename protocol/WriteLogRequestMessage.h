#ifndef PROTOCOL_WRITELOGREQUESTMESSAGE_H
#define PROTOCOL_WRITELOGREQUESTMESSAGE_H

#include <cstdint>

#include "core/UnicodeString.h"
#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// A client's entry for the coordinator's event log. Event type 1 error, 2 warning,
// 4 information; event ids 0xC0020100 information, 0xC0020101 error, 0xC0020102 warning;
// number 0xFFFFFFFF means none. Record: +8 u16 event type, +10 u16 category, +12 u32 event
// id, +16 u32 number, +20 the UTF-16 text with its NUL; 22 + 2 x characters bytes.
class WriteLogRequestMessage : public ITollbeckMessage
{
public:
    static constexpr uint32_t MinimumRecordSize = 22;
    static constexpr uint32_t NoNumber = 0xFFFFFFFF;

    // Every field 0, empty text.
    WriteLogRequestMessage();
    // Category 0; the message keeps its own copy of text.
    WriteLogRequestMessage(uint16_t eventType, uint32_t eventId, const Core::UnicodeString& text,
                           uint32_t number);

    uint32_t GetNumber() const;
    // A copy of the text.
    Core::UnicodeString GetText() const;
    uint16_t GetEventType() const;
    uint16_t GetCategory() const;
    uint32_t GetEventId() const;

    // Also false, with the message unchanged, when the text's copy cannot be allocated.
    bool FromRecord(const uint8_t* record, uint32_t available) override;
    void Clear() override;
    // Null also when the text is too long for the 32-bit size field.
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;

private:
    uint32_t number;
    Core::UnicodeString text;
    uint16_t eventType;
    uint16_t category;
    uint32_t eventId;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_WRITELOGREQUESTMESSAGE_H
