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

WebClient::WebClient() : totalTimeout(0), cancelEvent(nullptr) {}

WebClient::WebClient(int32_t totalTimeout) : totalTimeout(totalTimeout), cancelEvent(nullptr) {}

WebClient::WebClient(int32_t totalTimeout, HANDLE cancelEvent)
    : totalTimeout(totalTimeout), cancelEvent(cancelEvent)
{
}

WebClient::~WebClient() {}

namespace {

const int32_t OkStatus = 200;

// The GET request both downloads start with: cracked, http only, reloaded past any cache.
std::unique_ptr<HttpWebRequest> CreateGetRequest(const String& url, int32_t totalTimeout, HANDLE cancelEvent)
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
    request->CancelEvent = cancelEvent;
    return request;
}

// The refusal of a body longer than largestLength; the connection is closed first, so the
// rest of the body is never read.
void ThrowTooLong(Stream& stream, uint64_t largestLength)
{
    stream.Close();
    throw WebException(String::Format("The answer is longer than %llu bytes", largestLength));
}

// Content-Length as the server wrote it, saturated at UINT64_MAX: WinINet's own reading
// is 32 bits wide and would wrap a length past 4 GB to a small one.
uint64_t AnnouncedLength(HttpWebResponse& response)
{
    const String text = response.Headers.Get("Content-Length");
    int i = 0;
    while (i < text.Length() && (text.data[i] == ' ' || text.data[i] == '\t'))
        ++i;
    uint64_t length = 0;
    for (; i < text.Length() && text.data[i] >= '0' && text.data[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text.data[i] - '0');
        if (length > (UINT64_MAX - digit) / 10)
            return UINT64_MAX;
        length = length * 10 + digit;
    }
    return length > response.ContentLength() ? length : response.ContentLength();
}

// Reads the next piece of the body into piece (ReadSize bytes), never past largestLength + 1
// bytes in all, and refuses the body once it has passed largestLength.
int32_t ReadBounded(Stream& stream, char* piece, uint64_t& total, uint64_t largestLength)
{
    // total never exceeds largestLength here, so neither line can overflow.
    const uint64_t room = largestLength - total;
    const int32_t count = room >= static_cast<uint64_t>(WebClient::ReadSize) ? WebClient::ReadSize
                                                                             : static_cast<int32_t>(room) + 1;
    const int32_t read = stream.Read(piece, count);
    if (read > 0) {
        total += static_cast<uint64_t>(read);
        if (total > largestLength)
            ThrowTooLong(stream, largestLength);
    }
    return read;
}

}  // namespace

String* WebClient::DownloadString(const String& url, uint64_t largestLength)
{
    std::unique_ptr<HttpWebRequest> request = CreateGetRequest(url, totalTimeout, cancelEvent);
    HttpWebResponse* response = request->GetResponse();
    Stream* stream = response != nullptr ? response->GetResponseStream() : nullptr;
    if (stream == nullptr)
        return nullptr;

    const uint64_t announced = AnnouncedLength(*response);
    if (announced > largestLength)
        ThrowTooLong(*stream, largestLength);

    std::unique_ptr<String> text(new String());
    // Content-Length comes from the server: it sizes the first reservation only up to a
    // bound, and the text grows with what really arrives.
    const int reserve =
        announced < static_cast<uint64_t>(MaxReserve) ? static_cast<int>(announced) : MaxReserve;
    if (reserve > 0)
        text->Reserve(reserve);
    char piece[ReadSize];
    uint64_t total = 0;
    for (;;) {
        int32_t read = ReadBounded(*stream, piece, total, largestLength);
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

void WebClient::DownloadFile(const String& url, const String& path, HANDLE cancelEvent,
                             uint64_t largestLength)
{
    // The parameter's event is looked at between reads, as it always was; the client's own
    // also ends a pending step.
    std::unique_ptr<HttpWebRequest> request = CreateGetRequest(url, totalTimeout, this->cancelEvent);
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
    if (AnnouncedLength(*response) > largestLength)
        ThrowTooLong(*stream, largestLength);

    char piece[ReadSize];
    uint64_t total = 0;
    for (;;) {
        if (cancelEvent != nullptr && WaitForSingleObject(cancelEvent, 0) == WAIT_OBJECT_0)
            throw Exception("The download was cancelled");
        int32_t read = ReadBounded(*stream, piece, total, largestLength);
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
