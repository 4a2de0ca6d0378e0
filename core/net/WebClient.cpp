#include "core/net/WebClient.h"

#include <memory>

#include "core/Exception.h"
#include "core/File.h"
#include "core/FileStream.h"
#include "core/SharedPtr.h"
#include "core/Stream.h"
#include "core/Uri.h"
#include "core/net/HttpWebRequest.h"
#include "core/net/WebException.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Net {

WebClient::WebClient() : totalTimeout(0) {}

WebClient::WebClient(int32_t totalTimeout) : totalTimeout(totalTimeout) {}

WebClient::~WebClient() {}

namespace {

const int32_t OkStatus = 200;

// The GET request both downloads start with: cracked, http only, reloaded past any cache.
std::unique_ptr<HttpWebRequest> CreateGetRequest(const String& url, int32_t totalTimeout)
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
    request->CachePolicy = 6;
    request->TotalTimeout = totalTimeout;
    return request;
}

}  // namespace

String* WebClient::DownloadString(const String& url)
{
    std::unique_ptr<HttpWebRequest> request = CreateGetRequest(url, totalTimeout);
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

void WebClient::DownloadFile(const String& url, const String& path, HANDLE cancelEvent)
{
    std::unique_ptr<HttpWebRequest> request = CreateGetRequest(url, totalTimeout);
    SharedPtr<FileStream> file(File::Open(path, CREATE_ALWAYS, GENERIC_WRITE, 0));
    if (file.Get() == nullptr)
        throw Exception(String::Format("Cannot create the file '%s'", path.CStr()));

    HttpWebResponse* response = request->GetResponse();
    Stream* stream = response != nullptr ? response->GetResponseStream() : nullptr;
    if (stream == nullptr)
        throw WebException(String("No answer"));
    // An error page is no package: the caller tries its next mirror instead.
    if (response->StatusCode() != OkStatus)
        throw WebException(
            String::Format("The server answered with status %d", static_cast<int>(response->StatusCode())));

    char piece[ReadSize];
    for (;;) {
        if (cancelEvent != nullptr && WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0)
            throw Exception("The download was cancelled");
        int32_t read = stream->Read(piece, ReadSize);
        if (read <= 0)
            break;
        if (file->Write(piece, read) != read)
            throw Exception(String::Format("Cannot write the file '%s'", path.data));
    }
    stream->Close();
    if (!file->Flush())
        throw Exception(String::Format("Cannot write the file '%s'", path.data));
    file->Close();
}

}  // namespace Net
}  // namespace Core
