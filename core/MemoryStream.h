#ifndef CORE_MEMORYSTREAM_H
#define CORE_MEMORYSTREAM_H

#include <cstdint>

#include "core/Stream.h"
#include "core/win32/Windows.h"

namespace Core {

// A stream over a buffer on the process heap (capacity + 1 bytes, the extra byte zero),
// or a read-only view of a caller's buffer. Growing writes reallocate to the exact size
// needed. Out of heap, an operation leaves the stream as it was and answers false or -1.
class MemoryStream : public Stream
{
public:
    // Empty, no buffer; readable, writable, seekable.
    MemoryStream();
    // Reads length bytes of the caller's buffer in place: readable and seekable, never
    // writable. The buffer is borrowed and must outlive the stream; the stream never
    // frees, grows or moves it, so Close and SetLength answer false on such a stream.
    MemoryStream(void* buffer, int32_t length);
    // Empty, with room for capacity bytes.
    explicit MemoryStream(int32_t capacity);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    ~MemoryStream() override;

    bool CanRead() const override;
    bool CanWrite() const override;
    bool CanSeek() const override;
    // Frees an owned buffer; afterwards Length and Position are 0 and nothing reads or writes.
    bool Close() override;
    bool Flush() override;
    int32_t Length() const override;
    int32_t Position() const override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Read(void* buffer, int32_t count) override;
    bool ReadByte(uint8_t& value) override;
    // Accepts only targets inside the content (0 <= target < Length), so seeking to the
    // end, and any seek on an empty stream, answers false.
    bool Seek(int32_t offset, int32_t origin) override;
    // Sets the capacity, not the content: content and position beyond it are cut off;
    // 0 frees the buffer.
    bool SetLength(int32_t length) override;

    // The content (Length bytes), or null when there is no buffer; valid until the next
    // write, SetLength or Close.
    const uint8_t* GetBuffer() const { return buffer; }
    int32_t Capacity() const { return capacity; }

private:
    bool IsCallersBuffer() const { return buffer != nullptr && !owns; }

    int32_t position;
    int32_t length;
    int32_t capacity;
    uint8_t* buffer;  // owned when owns is set (heap block of capacity + 1), else borrowed
    int32_t canRead;
    int32_t canWrite;
    int32_t canSeek;
    int32_t closed;
    HANDLE heap;   // the process heap
    int32_t owns;  // the stream allocated buffer and frees it
};

}  // namespace Core

#endif  // CORE_MEMORYSTREAM_H
