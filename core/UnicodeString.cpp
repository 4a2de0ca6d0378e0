#include "core/UnicodeString.h"

#include <climits>
#include <cstring>
#include <cwchar>

#include "core/String.h"

namespace Core {

UnicodeString::UnicodeString() : data(nullptr), length(0), heap(GetProcessHeap()) {}

UnicodeString::UnicodeString(const String& text) : data(nullptr), length(0), heap(GetProcessHeap())
{
    int32_t n = text.Length();
    if (n <= 0 || n == INT_MAX || !text.data) {
        return;
    }
    SIZE_T bytes = (static_cast<SIZE_T>(n) + 1) * sizeof(wchar_t);
    wchar_t* buffer = static_cast<wchar_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes));
    if (!buffer) {
        return;
    }
    // The terminator is converted too. With a multi-byte code page fewer units come out
    // and the zeroed tail stays; length keeps the byte count either way.
    if (MultiByteToWideChar(CP_ACP, 0, text.data, n + 1, buffer, n + 1) == 0) {
        // A failed conversion is an empty string, not `n` zero units passed off as text.
        HeapFree(heap, 0, buffer);
        return;
    }
    data = buffer;
    length = n;
}

UnicodeString::UnicodeString(const UnicodeString& other) : data(nullptr), length(0), heap(GetProcessHeap())
{
    CopyUnits(other.data, other.length);
}

UnicodeString& UnicodeString::operator=(const UnicodeString& other)
{
    if (this != &other) {
        CopyUnits(other.data, other.length);
    }
    return *this;
}

UnicodeString& UnicodeString::operator=(const wchar_t* text)
{
    size_t n = text ? wcslen(text) : 0;
    CopyUnits(text, n < INT_MAX ? static_cast<int32_t>(n) : 0);
    return *this;
}

UnicodeString::~UnicodeString()
{
    Free();
}

void UnicodeString::Free()
{
    if (data) {
        HeapFree(heap, 0, data);
    }
    data = nullptr;
    length = 0;
}

// Replaces the content with count units of text and a terminator. The new buffer is filled
// before the old one is freed, so text may point into this string. Empty on failure.
bool UnicodeString::CopyUnits(const wchar_t* text, int32_t count)
{
    if (!text || count <= 0 || count == INT_MAX) {
        Free();
        return true;
    }
    SIZE_T bytes = (static_cast<SIZE_T>(count) + 1) * sizeof(wchar_t);
    wchar_t* buffer = static_cast<wchar_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, bytes));
    if (buffer) {
        memcpy(buffer, text, static_cast<size_t>(count) * sizeof(wchar_t));
    }
    Free();
    if (!buffer) {
        return false;
    }
    data = buffer;
    length = count;
    return true;
}

}  // namespace Core
