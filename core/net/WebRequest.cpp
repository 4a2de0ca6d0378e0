/*
 * Sets a new request's defaults (GET, a 300000 ms step timeout, no proxy, no cancel event) and
 * creates an HttpWebRequest only for an http or https scheme, otherwise null.
 */
#include "core/net/WebRequest.h"

#include "core/net/HttpWebRequest.h"

namespace Core {
namespace Net {

WebRequest::WebRequest(const Uri& uri)
    : uri(uri), CachePolicy(0), Method("GET"), Timeout(300000), Proxy(nullptr), TotalTimeout(0),
      CancelEvent(nullptr)
{
}

WebRequest::~WebRequest() {}

HttpWebRequest* WebRequest::Create(const Uri& uri)
{
    String scheme = uri.Scheme();
    if (!scheme.Equals("http") && !scheme.Equals("https"))
        return nullptr;
    return new HttpWebRequest(uri);
}

}  // namespace Net
}  // namespace Core
