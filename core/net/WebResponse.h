#ifndef CORE_NET_WEBRESPONSE_H
#define CORE_NET_WEBRESPONSE_H

#include <cstdint>

#include "core/String.h"
#include "core/net/WebHeaderCollection.h"

namespace Core {

class Stream;

namespace Net {

// The answer to a WebRequest: its headers, length, type and body stream.
class WebResponse
{
public:
    WebResponse(const WebResponse&) = delete;
    WebResponse& operator=(const WebResponse&) = delete;
    virtual ~WebResponse();

    // The announced body length; 0 when the answer gave none.
    virtual uint32_t ContentLength() const = 0;
    // The "Content-Type" header's value, or empty.
    virtual String ContentType() = 0;
    // The body; the response owns the stream.
    virtual Stream* GetResponseStream() = 0;

    WebHeaderCollection Headers;

protected:
    WebResponse();
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_WEBRESPONSE_H
