/*
 * Holds an HTTP answer's status, length, headers and body stream, and turns raw CR LF header text
 * into name and value pairs. The response makes its stream in the constructor and deletes it with
 * itself.
 */
#include "core/net/HttpWebResponse.h"

#include "core/net/HttpWebResponseStream.h"

namespace Core {
namespace Net {

HttpWebResponse::HttpWebResponse(HttpWebRequest* request)
    : request(request), stream(nullptr), statusCode(0), contentLength(0)
{
    stream = new HttpWebResponseStream(request, this);
}

HttpWebResponse::~HttpWebResponse()
{
    delete stream;
}

uint32_t HttpWebResponse::ContentLength() const
{
    return contentLength;
}

String HttpWebResponse::ContentType()
{
    // An empty cache is looked up again on every call, so a header set after an earlier miss is
    // still found.
    if (contentType.Length() == 0)
        contentType = Headers.Get("Content-Type");
    return contentType;
}

Stream* HttpWebResponse::GetResponseStream()
{
    return stream;
}

void HttpWebResponse::ParseRawHeaders(const char* text, int length, WebHeaderCollection& headers)
{
    if (text == nullptr || length <= 0)
        return;
    bool statusLine = true;
    int start = 0;
    while (start < length) {
        int end = start;
        // Only CR LF ends a line, so a lone LF stays inside the current line.
        while (end < length && !(text[end] == '\r' && end + 1 < length && text[end + 1] == '\n'))
            ++end;
        int lineLength = end - start;
        const char* line = text + start;
        // A last line without CR LF leaves end at length, so start passes length and the loop
        // ends.
        start = end + 2;
        if (statusLine) {
            statusLine = false;
            continue;
        }
        int colon = 0;
        while (colon < lineLength && line[colon] != ':')
            ++colon;
        if (colon == lineLength)
            continue;
        int valueStart = colon + 1;
        while (valueStart < lineLength && (line[valueStart] == ' ' || line[valueStart] == '\t'))
            ++valueStart;
        headers.Set(String(0, colon, line), String(valueStart, lineLength - valueStart, line));
    }
}

}  // namespace Net
}  // namespace Core
