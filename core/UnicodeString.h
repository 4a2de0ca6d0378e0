#ifndef CORE_UNICODESTRING_H
#define CORE_UNICODESTRING_H

#include <cstdint>

#include "core/win32/Windows.h"

namespace Core {

class String;

// UTF-16 text on the process heap, for the wide Windows calls and the UTF-16 fields of
// pipe messages. Converted from Core::String through the ANSI code page.
class UnicodeString
{
public:
    // Empty: no buffer.
    UnicodeString();
    // MultiByteToWideChar(CP_ACP) of the text. `length` is the text's byte count (equal to
    // the unit count for single-byte code pages; with a multi-byte code page the tail of
    // the buffer stays 0). Empty text or a failed allocation gives the empty string.
    explicit UnicodeString(const String& text);
    // Deep copies.
    UnicodeString(const UnicodeString& other);
    UnicodeString& operator=(const UnicodeString& other);
    // Copy of a NUL-terminated UTF-16 text; null or L"" gives the empty string.
    UnicodeString& operator=(const wchar_t* text);
    virtual ~UnicodeString();

    wchar_t* data;   // owned: length + 1 units with a terminating 0, or null when empty
    int32_t length;  // UTF-16 units, terminator not counted
    HANDLE heap;     // the process heap

private:
    void Free();
    bool CopyUnits(const wchar_t* text, int32_t count);
};

}  // namespace Core

#endif  // CORE_UNICODESTRING_H
