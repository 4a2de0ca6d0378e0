#ifndef CORE_NET_HTTPWEBRESPONSE_H
#define CORE_NET_HTTPWEBRESPONSE_H

#include <cstdint>

#include "core/String.h"
#include "core/net/WebResponse.h"

namespace Core {
namespace Net {

class HttpWebRequest;
class HttpWebResponseStream;

// The answer to an HttpWebRequest, made and filled by HttpWebRequest::GetResponse. Any
// HTTP status (404 and 500 included) is an answer, not a failure. Owned by its request
// and valid until the request is deleted.
class HttpWebResponse : public WebResponse
{
public:
    // request: not owned; it outlives the response. Makes the body stream.
    explicit HttpWebResponse(HttpWebRequest* request);
    ~HttpWebResponse() override;

    uint32_t ContentLength() const override;
    // Looked up in Headers by the first call that finds it, then kept.
    String ContentType() override;
    // An HttpWebResponseStream over the request's connection.
    Stream* GetResponseStream() override;
    // 0 when the status could not be read.
    int32_t StatusCode() const { return statusCode; }

    // Fills headers from raw header text (lines ended by CR LF, as WinINet gives them):
    // the first line (the status line) is skipped, a line without ':' is skipped, the
    // name is what comes before the first ':', the value what follows it without its
    // leading blanks and tabs; each pair is Set, so a repeated name keeps its last value.
    static void ParseRawHeaders(const char* text, int length, WebHeaderCollection& headers);

private:
    friend class HttpWebRequest;  // fills the status and the length

    HttpWebRequest* request;        // not owned: owns this response
    HttpWebResponseStream* stream;  // owned
    int32_t statusCode;
    uint32_t contentLength;
    String contentType;  // cached by ContentType
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_HTTPWEBRESPONSE_H
