#ifndef PROTOCOL_ERRORRESPONSEMESSAGE_H
#define PROTOCOL_ERRORRESPONSEMESSAGE_H

#include <cstdint>

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

// The coordinator's error answer: a code (9 "Not in client state", 14 no handler, 11, the
// login results, 0xFFFFFFFF "Logger::Write() failed") and a UTF-16 text that may be empty.
// Record: +8 u32 code, +12 the text with its NUL; 12 + 2 x (characters + 1) bytes.
class ErrorResponseMessage : public ITollbeckMessage
{
public:
    // Header, code and a lone NUL: the record of an empty text.
    static constexpr uint32_t MinimumRecordSize = 14;

    // Code 0, empty text.
    ErrorResponseMessage();
    // The code, then SetText(text); a null text counts as empty.
    ErrorResponseMessage(uint32_t code, const wchar_t* text);
    ErrorResponseMessage(const ErrorResponseMessage&) = delete;
    ErrorResponseMessage& operator=(const ErrorResponseMessage&) = delete;
    // Releases a text that Clear did not.
    ~ErrorResponseMessage() override;

    // Takes a copy of text. Null or L"" gives the empty text and true. False when the copy
    // cannot be allocated; the text is then empty.
    bool SetText(const wchar_t* text);
    uint32_t GetCode() const;
    // The text, NUL-terminated, never null; valid until the next SetText, Clear or FromRecord.
    const wchar_t* GetText() const;

    // A record of this type keeps its text even when the copy cannot be allocated: the
    // answer is then true with an empty text.
    bool FromRecord(const uint8_t* record, uint32_t available) override;
    // Releases the text; the message then holds the empty text.
    void Clear() override;
    // Null also when the text is too long for the 32-bit size field.
    uint8_t* ToRecord() const override;
    uint16_t GetType() const override;

private:
    // Replaces the text by a copy of `units` UTF-16 units at bytes (any alignment).
    bool SetTextUnits(const uint8_t* bytes, uint32_t units);
    void ReleaseText();

    uint32_t code;
    wchar_t* text;  // owned LocalAlloc block, or the shared static empty text (not owned)
};

}  // namespace Tollbeck

#endif  // PROTOCOL_ERRORRESPONSEMESSAGE_H
