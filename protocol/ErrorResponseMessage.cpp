#include "protocol/ErrorResponseMessage.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <cwchar>

#include "protocol/MessageRecord.h"

namespace Tollbeck {

namespace {

// Every empty message points here, so an empty text needs no allocation and never a free.
wchar_t EmptyText[1] = {L'\0'};

constexpr uint32_t CodeOffset = 8;
constexpr uint32_t TextOffset = 12;

}  // namespace

ErrorResponseMessage::ErrorResponseMessage() : code(0), text(EmptyText) {}

ErrorResponseMessage::ErrorResponseMessage(uint32_t code, const wchar_t* initialText)
    : code(code), text(EmptyText)
{
    SetText(initialText);
}

ErrorResponseMessage::~ErrorResponseMessage()
{
    ReleaseText();
}

bool ErrorResponseMessage::SetText(const wchar_t* newText)
{
    const size_t units = newText == nullptr ? 0 : std::wcslen(newText);
    if (units > UINT32_MAX) {
        ReleaseText();
        return false;
    }
    return SetTextUnits(reinterpret_cast<const uint8_t*>(newText), static_cast<uint32_t>(units));
}

uint32_t ErrorResponseMessage::GetCode() const
{
    return code;
}

const wchar_t* ErrorResponseMessage::GetText() const
{
    return text;
}

bool ErrorResponseMessage::FromRecord(const uint8_t* record, uint32_t available)
{
    uint32_t units = 0;
    if (!CheckRecord(record, available, MessageType::ErrorResponse, MinimumRecordSize) ||
        !FindTextEnd(record, TextOffset, units))
        return false;
    std::memcpy(&code, record + CodeOffset, sizeof(code));
    // A text that cannot be copied leaves the answer's code, which is what callers act on.
    SetTextUnits(record + TextOffset, units);
    return true;
}

void ErrorResponseMessage::Clear()
{
    ReleaseText();
}

uint8_t* ErrorResponseMessage::ToRecord() const
{
    const size_t units = std::wcslen(text);
    uint32_t size = 0;
    if (!TextRecordSize(TextOffset + 2, units, size))
        return nullptr;
    uint8_t* record = AllocateRecord(size, MessageType::ErrorResponse);
    if (record == nullptr)
        return nullptr;
    std::memcpy(record + CodeOffset, &code, sizeof(code));
    // The NUL behind the text is already there: records come zero-filled.
    std::memcpy(record + TextOffset, text, units * sizeof(wchar_t));
    return record;
}

uint16_t ErrorResponseMessage::GetType() const
{
    return MessageType::ErrorResponse;
}

bool ErrorResponseMessage::SetTextUnits(const uint8_t* bytes, uint32_t units)
{
    if (units == 0) {
        ReleaseText();
        return true;
    }
    // Copied before the old text is released: the source may be that very text.
    // LPTR zero-fills, so the unit after the copy is the NUL.
    const size_t byteCount = (static_cast<size_t>(units) + 1) * sizeof(wchar_t);
    wchar_t* copy = static_cast<wchar_t*>(LocalAlloc(LPTR, byteCount));
    if (copy != nullptr)
        std::memcpy(copy, bytes, static_cast<size_t>(units) * sizeof(wchar_t));
    ReleaseText();
    if (copy == nullptr)
        return false;
    text = copy;
    return true;
}

void ErrorResponseMessage::ReleaseText()
{
    if (text != EmptyText)
        LocalFree(text);
    text = EmptyText;
}

}  // namespace Tollbeck
