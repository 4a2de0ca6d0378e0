#ifndef CORE_STREAM_H
#define CORE_STREAM_H

#include <cstdint>

namespace Core {

// The library's abstract byte stream: 32-bit sizes and positions, and status results
// rather than exceptions. One stream is used by one thread at a time.
// The virtual operations keep this order; kinds of streams override them all.
class Stream
{
public:
    // Seek origins.
    static constexpr int32_t SeekBegin = 0;
    static constexpr int32_t SeekCurrent = 1;
    static constexpr int32_t SeekEnd = 2;

    virtual ~Stream();

    virtual bool CanRead() const = 0;
    virtual bool CanWrite() const = 0;
    virtual bool CanSeek() const = 0;
    virtual bool Close() = 0;
    virtual bool Flush() = 0;
    virtual int32_t Length() const = 0;
    virtual int32_t Position() const = 0;
    // Seek (position, SeekBegin).
    virtual bool SetPosition(int32_t position);
    // Bytes written, or -1.
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Bytes read, 0 at the end, or -1.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // True when a byte was stored in value.
    virtual bool ReadByte(uint8_t& value) = 0;
    virtual bool Seek(int32_t offset, int32_t origin) = 0;
    virtual bool SetLength(int32_t length) = 0;

protected:
    Stream();
};

}  // namespace Core

#endif  // CORE_STREAM_H
