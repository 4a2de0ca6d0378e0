/*
 * Implements ByteArray's buffer on the process heap. SetLength is the one place that allocates,
 * resizes and frees, and the destructor, CopyFrom and ParseHex size the array through it before
 * writing bytes.
 */
#include "core/ByteArray.h"

#include <cstring>

namespace Core {

namespace {

const char HexDigits[] = "0123456789ABCDEF";

// Value of a hexadecimal digit of either case, -1 for anything else.
int HexValue(char c)
{
    // Lower case is folded to upper so that one digit table serves both cases; letters past F are
    // then not found.
    if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    // Without this check, strchr would match the table's terminator and give 16.
    if (c == '\0') {
        return -1;
    }
    const char* found = strchr(HexDigits, c);
    return found ? static_cast<int>(found - HexDigits) : -1;
}

}  // namespace

ByteArray::ByteArray() : length(0), data(nullptr), heap(GetProcessHeap()) {}

ByteArray::ByteArray(const char* hexText) : length(0), data(nullptr), heap(GetProcessHeap())
{
    ParseHex(hexText, *this);
}

ByteArray::~ByteArray()
{
    SetLength(0);
}

bool ByteArray::SetLength(int32_t n)
{
    if (n < 0) {
        return false;
    }
    if (n == 0) {
        if (data) {
            HeapFree(heap, 0, data);
        }
        data = nullptr;
        length = 0;
        return true;
    }
    if (data && n == length) {
        return true;
    }
    // HEAP_ZERO_MEMORY zeroes the bytes added by growth, and a failed HeapReAlloc leaves the old
    // block in place, so the array is unchanged when false is answered.
    void* resized = data ? HeapReAlloc(heap, HEAP_ZERO_MEMORY, data, static_cast<SIZE_T>(n))
                         : HeapAlloc(heap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(n));
    if (!resized) {
        return false;
    }
    data = static_cast<uint8_t*>(resized);
    length = n;
    return true;
}

int ByteArray::CopyFrom(const uint8_t* source, int32_t count)
{
    if (count < 0 || (count > 0 && !source)) {
        return 0;
    }
    // A source inside our own buffer is moved to the front before the buffer is shrunk
    // (a reallocation may move it).
    if (data && source >= data && source < data + length) {
        memmove(data, source, static_cast<size_t>(count));
        return count == length || SetLength(count) ? 1 : 0;
    }
    // Resizing only when the length differs keeps the same buffer for same-size copies.
    if (count != length && !SetLength(count)) {
        return 0;
    }
    if (count > 0) {
        memcpy(data, source, static_cast<size_t>(count));
    }
    return 1;
}

void ByteArray::Wipe()
{
    if (data) {
        SecureZeroMemory(data, static_cast<SIZE_T>(length));
    }
}

bool ByteArray::ParseHex(const char* text, ByteArray& bytes)
{
    size_t n = text ? strlen(text) : 0;
    // n / 2 must fit in int32_t for SetLength, and an odd length fails before anything is resized.
    if (n % 2 != 0 || n / 2 > 0x7FFFFFFF) {
        return false;
    }
    if (!bytes.SetLength(static_cast<int32_t>(n / 2))) {
        return false;
    }
    for (size_t i = 0; i < n; i += 2) {
        int high = HexValue(text[i]);
        int low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // Two digits make one byte: "0a" gives 0 * 16 + 10 = 10.
        bytes.data[i / 2] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

}  // namespace Core
