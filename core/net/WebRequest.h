#ifndef CORE_NET_WEBREQUEST_H
#define CORE_NET_WEBREQUEST_H

#include <cstdint>

#include "core/String.h"
#include "core/Uri.h"
#include "core/net/WebHeaderCollection.h"
#include "core/win32/Windows.h"

namespace Core {

class Stream;

namespace Net {

class HttpWebRequest;
class WebProxy;
class WebResponse;

// One request to a web server, configured through its public fields before GetResponse.
// Used by one thread.
class WebRequest
{
public:
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;
    virtual ~WebRequest();

    // A new HttpWebRequest (the caller deletes it) when the scheme is "http" or "https",
    // in any letter case; null for any other scheme. An https request is made as an
    // http one: no secure channel is asked for.
    static HttpWebRequest* Create(const Uri& uri);

    // The body to send; the request owns it.
    virtual Stream* GetRequestStream() = 0;
    // Performs the exchange; the request owns the response.
    virtual WebResponse* GetResponse() = 0;

    const Uri& RequestUri() const { return uri; }

protected:
    explicit WebRequest(const Uri& uri);

    Uri uri;

public:
    // Sent as a "Content-Type" header when not empty.
    String ContentType;
    // 0 default, 1 and 5 reload, 2 from the cache only, 4 resynchronise, 6 reload without
    // writing to the cache; any other value is the default.
    int32_t CachePolicy;
    String Method;                // "GET" by default
    int32_t Timeout;              // milliseconds for each step of the exchange; 300000
    WebHeaderCollection Headers;  // sent in their order
    WebProxy* Proxy;              // not owned: null (the system's settings) or the caller's, kept
                                  // alive until the request is deleted
    // Milliseconds for the whole exchange, from GetResponse to the last read of the body; 0
    // (the default): only Timeout for each step. A step still pending when it runs out is
    // abandoned like a step that outlives Timeout.
    int32_t TotalTimeout;
    // Not owned, may be null; the caller keeps it open until the request is deleted. Once it
    // is signalled (by any thread) the exchange ends: a pending step is abandoned and no
    // further step begins, with WebException for ERROR_INTERNET_OPERATION_CANCELLED.
    HANDLE CancelEvent;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_WEBREQUEST_H
