#include "core/net/WebClient.h"

#include <memory>

#include "core/Exception.h"
#include "core/Stream.h"
#include "core/Uri.h"
#include "core/net/HttpWebRequest.h"
#include "core/net/WebException.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Net {

WebClient::WebClient() {}

WebClient::~WebClient() {}

String* WebClient::DownloadString(const String& url)
{
    Uri* cracked = nullptr;
    if (!Uri::TryCreate(url, &cracked))
        throw WebException(static_cast<uint32_t>(GetLastError()));
    std::unique_ptr<Uri> uri(cracked);
    if (!uri->Scheme().Equals("HTTP"))
        throw Exception("Not implemented");

    std::unique_ptr<HttpWebRequest> request(WebRequest::Create(*uri));
    if (request == nullptr)
        throw WebException(static_cast<uint32_t>(GetLastError()));
    uri.reset();
    request->CachePolicy = 6;

    HttpWebResponse* response = request->GetResponse();
    Stream* stream = response != nullptr ? response->GetResponseStream() : nullptr;
    if (stream == nullptr)
        return nullptr;

    std::unique_ptr<String> text(new String());
    // Content-Length comes from the server: it sizes the first reservation only up to a
    // bound, and the text grows with what really arrives.
    uint32_t announced = response->ContentLength();
    int reserve = announced < static_cast<uint32_t>(MaxReserve) ? static_cast<int>(announced) : MaxReserve;
    if (reserve > 0)
        text->Reserve(reserve);
    char piece[ReadSize];
    for (;;) {
        int32_t read = stream->Read(piece, ReadSize);
        if (read <= 0)
            break;
        if (!text->Append(piece, read))
            throw Exception("Out of memory");
    }
    stream->Close();
    // An empty body still gives a String with a buffer, so callers see "" and not null text.
    if (text->data == nullptr)
        text->Reserve(1);
    return text.release();
}

}  // namespace Net
}  // namespace Core
