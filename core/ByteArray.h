#ifndef CORE_BYTEARRAY_H
#define CORE_BYTEARRAY_H

#include <cstdint>

#include "core/win32/Windows.h"

namespace Core {

// A counted run of raw bytes on the process heap: cipher input and output, decoded
// Base64, file contents. Users read and write `data` and `length` directly and size
// the array with SetLength. The buffer is exactly `length` bytes, never spare room.
class ByteArray
{
public:
    // Empty: no buffer.
    ByteArray();
    // Empty, then filled from hexadecimal text ("0aFF" gives 0A FF). A malformed text
    // is not reported: the array stays as ParseHex left it.
    explicit ByteArray(const char* hexText);
    // Not copyable: two arrays must never free the same buffer. Use CopyFrom.
    ByteArray(const ByteArray&) = delete;
    ByteArray& operator=(const ByteArray&) = delete;
    virtual ~ByteArray();

    // Resizes to exactly n bytes, keeping the bytes that remain and zeroing new ones;
    // 0 frees the buffer. False (array unchanged) when n < 0 or the heap refuses.
    bool SetLength(int32_t n);

    // Makes this array a copy of `count` bytes at source. Answers 1, or 0 when the
    // resize fails or the arguments are invalid (count < 0, or null source with count > 0).
    int CopyFrom(const uint8_t* source, int32_t count);

    // Zeroes every byte in a way the compiler cannot drop; length and buffer stay.
    // For keys and records before they are released.
    void Wipe();

    // Hexadecimal text to bytes, two digits a byte, either case. An odd length answers
    // false and leaves bytes untouched; a bad pair answers false at once, keeping the
    // bytes decoded before it. Null text counts as empty.
    static bool ParseHex(const char* text, ByteArray& bytes);

    int32_t length;
    uint8_t* data;  // owned: exactly `length` bytes, null when length is 0
    HANDLE heap;    // the process heap
};

}  // namespace Core

#endif  // CORE_BYTEARRAY_H
