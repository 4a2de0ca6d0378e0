/*
 * Keeps a byte buffer with a position, a content length and a capacity; content never passes
 * capacity, and position never passes content. An owned block is capacity + 1 bytes from the
 * process heap, zero-filled as it is allocated or grown. SetLength allocates, resizes and frees
 * it, while Write reallocates only to grow a block that already exists. A borrowed buffer is told
 * apart by buffer set with owns clear: SetLength and Close refuse it, and the destructor leaves it
 * alone.
 */
#include "core/MemoryStream.h"

#include <cstring>

namespace Core {

MemoryStream::MemoryStream()
    : position(0), length(0), capacity(0), buffer(nullptr), canRead(1), canWrite(1), canSeek(1), closed(0),
      heap(GetProcessHeap()), owns(0)
{
}

MemoryStream::MemoryStream(void* buffer, int32_t length)
    : position(0), length(0), capacity(0), buffer(nullptr), canRead(1), canWrite(0), canSeek(1), closed(0),
      heap(GetProcessHeap()), owns(0)
{
    if (buffer != nullptr && length > 0) {
        this->buffer = static_cast<uint8_t*>(buffer);
        this->length = length;
        this->capacity = length;
    }
}

// SetLength allocates capacity + 1 zeroed bytes, so MemoryStream(16) has capacity 16, length 0 and
// position 0. A negative argument is refused and 0 allocates nothing; either way the stream stays
// empty.
MemoryStream::MemoryStream(int32_t capacity) : MemoryStream()
{
    SetLength(capacity);
}

MemoryStream::~MemoryStream()
{
    if (owns)
        SetLength(0);
}

bool MemoryStream::CanRead() const
{
    return canRead != 0;
}

bool MemoryStream::CanWrite() const
{
    return canWrite != 0;
}

bool MemoryStream::CanSeek() const
{
    return canSeek != 0;
}

bool MemoryStream::Close()
{
    // Closing must not let go of a buffer the caller still owns and may free.
    if (IsCallersBuffer())
        return false;
    if (owns)
        SetLength(0);
    // After a successful Close the buffer is null in every case, which is how ReadByte, checking
    // no flags, answers false.
    closed = 1;
    canRead = canWrite = canSeek = 0;
    return true;
}

bool MemoryStream::Flush()
{
    return !closed;
}

int32_t MemoryStream::Length() const
{
    return closed ? 0 : length;
}

int32_t MemoryStream::Position() const
{
    return closed ? 0 : position;
}

int32_t MemoryStream::Write(const void* source, int32_t count)
{
    if (closed || !canWrite || count < 0)
        return -1;
    if (count > 0 && source == nullptr)
        return -1;

    // Computed in 64 bits and kept below INT32_MAX so that end + 1, the block size, fits: position
    // 5 with count INT32_MAX gives 2147483652 and is refused.
    const int64_t end = static_cast<int64_t>(position) + count;
    if (end > INT32_MAX - 1)
        return -1;
    if (buffer != nullptr) {
        // Within capacity no allocation is needed; past it the block grows, and a failed
        // HeapReAlloc leaves the old block and the stream unchanged.
        if (end > capacity) {
            // Exactly the size needed, plus the zero byte after the content.
            void* grown = HeapReAlloc(heap, HEAP_ZERO_MEMORY, buffer, static_cast<SIZE_T>(end) + 1);
            if (grown == nullptr)
                return -1;
            buffer = static_cast<uint8_t*>(grown);
            capacity = static_cast<int32_t>(end);
        }
    } else if (!SetLength(count)) {
        return -1;
    }

    if (count > 0)
        std::memcpy(buffer + position, source, static_cast<size_t>(count));
    position += count;
    if (position > length)
        length = position;
    return count;
}

int32_t MemoryStream::Read(void* destination, int32_t count)
{
    // No buffer gives -1, while a position at the end gives 0 further down, so an empty stream and
    // an exhausted one answer differently.
    if (!canRead || count < 0 || buffer == nullptr)
        return -1;
    if (count > 0 && destination == nullptr)
        return -1;
    // In 64 bits: position + count may pass INT32_MAX.
    int64_t n = count;
    if (static_cast<int64_t>(position) + count > length)
        n = static_cast<int64_t>(length) - position;
    if (n <= 0)
        return 0;
    std::memcpy(destination, buffer + position, static_cast<size_t>(n));
    position += static_cast<int32_t>(n);
    return static_cast<int32_t>(n);
}

bool MemoryStream::ReadByte(uint8_t& value)
{
    if (position >= length || buffer == nullptr)
        return false;
    value = buffer[position];
    position += 1;
    return true;
}

bool MemoryStream::Seek(int32_t offset, int32_t origin)
{
    if (!canSeek)
        return false;
    int64_t target;
    switch (origin) {
    case SeekBegin:
        target = offset;
        break;
    case SeekCurrent:
        target = static_cast<int64_t>(position) + offset;
        break;
    case SeekEnd:
        target = static_cast<int64_t>(length) + offset;
        break;
    default:
        return false;
    }
    // A target equal to length is refused, so a 10-byte stream accepts 0 to 9 and an empty one
    // accepts nothing; a refused seek leaves position as it was.
    if (target < 0 || target >= length)
        return false;
    position = static_cast<int32_t>(target);
    return true;
}

bool MemoryStream::SetLength(int32_t n)
{
    if (n < 0 || closed)
        return false;
    if (IsCallersBuffer())
        return false;

    if (n == 0) {
        if (buffer != nullptr)
            HeapFree(heap, 0, buffer);
        buffer = nullptr;
        position = length = capacity = 0;
        owns = 0;
        return true;
    }

    const SIZE_T size = static_cast<SIZE_T>(n) + 1;
    if (buffer == nullptr) {
        void* allocated = HeapAlloc(heap, HEAP_ZERO_MEMORY, size);
        if (allocated == nullptr)
            return false;
        buffer = static_cast<uint8_t*>(allocated);
        capacity = n;
        position = length = 0;
    } else if (n == capacity) {
        return true;
    } else {
        void* resized = HeapReAlloc(heap, HEAP_ZERO_MEMORY, buffer, size);
        if (resized == nullptr)
            return false;
        buffer = static_cast<uint8_t*>(resized);
        capacity = n;
        // A shrink leaves old content in the byte after the new capacity.
        buffer[n] = 0;
        if (length > n)
            length = n;
        if (position > n)
            position = n;
    }
    // Reached only after a successful allocation or resize, so owns marks a block this stream must
    // free.
    owns = 1;
    return true;
}

}  // namespace Core
