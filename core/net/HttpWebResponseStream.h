#ifndef CORE_NET_HTTPWEBRESPONSESTREAM_H
#define CORE_NET_HTTPWEBRESPONSESTREAM_H

#include <cstdint>

#include "core/Stream.h"

namespace Core {
namespace Net {

class HttpWebRequest;
class HttpWebResponse;

// Reads the body of an HTTP answer from the request's connection. Forward only: every
// operation but reading throws NotSupportedException "Not supported". Made and owned by
// the HttpWebResponse; used by one thread.
class HttpWebResponseStream : public Stream
{
public:
    // Neither is owned: the request owns the response, which owns this stream.
    HttpWebResponseStream(HttpWebRequest* request, HttpWebResponse* response);
    HttpWebResponseStream(const HttpWebResponseStream&) = delete;
    HttpWebResponseStream& operator=(const HttpWebResponseStream&) = delete;
    ~HttpWebResponseStream() override;

    bool CanRead() const override;
    bool CanWrite() const override;
    bool CanSeek() const override;
    // Closes the request's connection (once); always true.
    bool Close() override;
    // Does nothing; false.
    bool Flush() override;
    // The response's content length; NotSupportedException when it does not fit an int32.
    int32_t Length() const override;
    // Bytes read so far.
    int32_t Position() const override;
    bool SetPosition(int32_t position) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // Up to count bytes; 0 at the end of the body; -1 for a bad argument or a closed
    // stream. Blocks for at most the request's Timeout; a failure or a time-out throws
    // WebException (after a time-out the connection is closed), and so does an end that
    // comes early: before the announced Content-Length, or without any answer (status 0).
    int32_t Read(void* buffer, int32_t count) override;
    bool ReadByte(uint8_t& value) override;
    bool Seek(int32_t offset, int32_t origin) override;
    bool SetLength(int32_t length) override;

private:
    // Throws WebException when the body ended at position without being whole.
    void ThrowIfCutShort() const;

    HttpWebRequest* request;    // not owned
    HttpWebResponse* response;  // not owned
    int32_t closed;
    uint32_t position;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_HTTPWEBRESPONSESTREAM_H
