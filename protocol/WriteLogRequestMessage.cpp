/*
 * Converts a log entry to and from its flat record. FromRecord checks the header and finds the NUL
 * that ends the text before it changes the message, then copies the text into a buffer on the
 * string's own heap and reads each field with memcpy. ToRecord sizes the record from the text
 * length, lets AllocateRecord zero-fill it and writes the fields at the same offsets.
 */
#include "protocol/WriteLogRequestMessage.h"

#include "core/win32/Windows.h"

#include <cstring>

#include "protocol/MessageRecord.h"

namespace Tollbeck {

namespace {

// Field offsets inside the record, after its 8-byte header; the text runs from offset 20 to its
// NUL.
constexpr uint32_t EventTypeOffset = 8;
constexpr uint32_t CategoryOffset = 10;
constexpr uint32_t EventIdOffset = 12;
constexpr uint32_t NumberOffset = 16;
constexpr uint32_t TextOffset = 20;

}  // namespace

WriteLogRequestMessage::WriteLogRequestMessage() : number(0), text(), eventType(0), category(0), eventId(0) {}

WriteLogRequestMessage::WriteLogRequestMessage(uint16_t eventType, uint32_t eventId,
                                               const Core::UnicodeString& text, uint32_t number)
    : number(number), text(text), eventType(eventType), category(0), eventId(eventId)
{
}

uint32_t WriteLogRequestMessage::GetNumber() const
{
    return number;
}

Core::UnicodeString WriteLogRequestMessage::GetText() const
{
    return text;
}

uint16_t WriteLogRequestMessage::GetEventType() const
{
    return eventType;
}

uint16_t WriteLogRequestMessage::GetCategory() const
{
    return category;
}

uint32_t WriteLogRequestMessage::GetEventId() const
{
    return eventId;
}

bool WriteLogRequestMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    // FindTextEnd gives the count of UTF-16 units before the NUL, e.g. 2 for "OK".
    uint32_t units = 0;
    if (!CheckRecord(record, available, MessageType::WriteLogRequest, MinimumRecordSize) ||
        !FindTextEnd(record, TextOffset, units))
        return false;

    // The text is copied byte-wise into a buffer of the string's own heap: the record may
    // sit at any alignment, and nothing changes until every allocation has succeeded.
    wchar_t* copy = nullptr;
    // An empty text leaves copy null, so the message ends up with null data and length 0.
    if (units > 0) {
        // One unit more for the NUL, zeroed by HEAP_ZERO_MEMORY: 2 units take 6 bytes.
        const SIZE_T bytes = (static_cast<SIZE_T>(units) + 1) * sizeof(wchar_t);
        copy = static_cast<wchar_t*>(HeapAlloc(text.heap, HEAP_ZERO_MEMORY, bytes));
        if (copy == nullptr)
            return false;
        std::memcpy(copy, record + TextOffset, static_cast<size_t>(units) * sizeof(wchar_t));
    }
    text = static_cast<const wchar_t*>(nullptr);
    // The buffer is attached directly after the old text is emptied, so it is not copied a second
    // time.
    text.data = copy;
    text.length = static_cast<int32_t>(units);

    std::memcpy(&eventType, record + EventTypeOffset, sizeof(eventType));
    std::memcpy(&category, record + CategoryOffset, sizeof(category));
    std::memcpy(&eventId, record + EventIdOffset, sizeof(eventId));
    std::memcpy(&number, record + NumberOffset, sizeof(number));
    return true;
}

void WriteLogRequestMessage::Clear() {}

uint8_t* WriteLogRequestMessage::ToRecord() const
{
    // A null or negative-length text is written as empty.
    const uint32_t units = text.data == nullptr || text.length < 0 ? 0 : static_cast<uint32_t>(text.length);
    uint32_t size = 0;
    // The base of 22 is the text offset plus the NUL; 7 units give 22 + 14 = 36 bytes.
    if (!TextRecordSize(TextOffset + 2, units, size))
        return nullptr;
    uint8_t* record = AllocateRecord(size, MessageType::WriteLogRequest);
    if (record == nullptr)
        return nullptr;
    std::memcpy(record + EventTypeOffset, &eventType, sizeof(eventType));
    std::memcpy(record + CategoryOffset, &category, sizeof(category));
    std::memcpy(record + EventIdOffset, &eventId, sizeof(eventId));
    std::memcpy(record + NumberOffset, &number, sizeof(number));
    // The NUL behind the text is already there: records come zero-filled.
    if (units > 0)
        std::memcpy(record + TextOffset, text.data, static_cast<size_t>(units) * sizeof(wchar_t));
    return record;
}

uint16_t WriteLogRequestMessage::GetType() const
{
    return MessageType::WriteLogRequest;
}

}  // namespace Tollbeck
