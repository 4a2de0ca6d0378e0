#include "core/net/HttpWebResponseStream.h"

#include "core/NotSupportedException.h"
#include "core/String.h"
#include "core/net/HttpWebRequest.h"
#include "core/net/HttpWebResponse.h"
#include "core/net/WebException.h"

namespace Core {
namespace Net {

namespace {

const char NotSupported[] = "Not supported";

}  // namespace

HttpWebResponseStream::HttpWebResponseStream(HttpWebRequest* request, HttpWebResponse* response)
    : request(request), response(response), closed(0), position(0)
{
}

HttpWebResponseStream::~HttpWebResponseStream() {}

bool HttpWebResponseStream::CanRead() const
{
    return true;
}

bool HttpWebResponseStream::CanWrite() const
{
    return false;
}

bool HttpWebResponseStream::CanSeek() const
{
    return false;
}

bool HttpWebResponseStream::Close()
{
    if (!closed) {
        request->CloseHandles();
        closed = 1;
    }
    return true;
}

bool HttpWebResponseStream::Flush()
{
    return false;
}

int32_t HttpWebResponseStream::Length() const
{
    int32_t length = static_cast<int32_t>(response->ContentLength());
    if (length < 0)
        throw NotSupportedException(NotSupported);
    return length;
}

int32_t HttpWebResponseStream::Position() const
{
    return static_cast<int32_t>(position);
}

bool HttpWebResponseStream::SetPosition(int32_t)
{
    throw NotSupportedException(NotSupported);
}

int32_t HttpWebResponseStream::Write(const void*, int32_t)
{
    throw NotSupportedException(NotSupported);
}

int32_t HttpWebResponseStream::Read(void* buffer, int32_t count)
{
    // A closed stream has no connection left to read from.
    if (closed || count < 0 || (buffer == nullptr && count > 0))
        return -1;
    int32_t read = request->ReadResponse(buffer, count);
    if (read == 0 && count > 0)
        ThrowIfCutShort();
    position += static_cast<uint32_t>(read);
    return read;
}

void HttpWebResponseStream::ThrowIfCutShort() const
{
    // WinINet ends a body the same way whether the server finished it or the connection
    // broke: only the status and the announced length tell a cut answer from a whole one.
    const int32_t status = response->StatusCode();
    if (status == 0)
        throw WebException(String("The connection closed before an answer"));
    // No body follows these answers, whatever length they announce.
    if (status == 204 || status == 304 || request->Method.Equals("HEAD"))
        return;
    const uint32_t announced = response->ContentLength();
    if (position < announced)
        throw WebException(String::Format("The answer ended after %u of %u bytes", position, announced));
}

bool HttpWebResponseStream::ReadByte(uint8_t&)
{
    throw NotSupportedException(NotSupported);
}

bool HttpWebResponseStream::Seek(int32_t, int32_t)
{
    throw NotSupportedException(NotSupported);
}

bool HttpWebResponseStream::SetLength(int32_t)
{
    throw NotSupportedException(NotSupported);
}

}  // namespace Net
}  // namespace Core
