/*
 * Posts an XML document to one endpoint over HTTP and reads an answer of bounded size. Post turns
 * the document into markup and hands it to SendRequest, which opens the settings key afresh for
 * each exchange to build the proxy and, until one is found, to read the agent string that it then
 * keeps in the agent member. MakeProxy turns the registry values into a WebProxy. SendRequest
 * returns 0 when no request could be made or no answer came, and throws past the bound; Post turns
 * any throw into 0.
 */
#include "coordinator/WebService.h"

#include "core/Array.h"
#include "core/Exception.h"
#include "core/Stream.h"
#include "core/net/HttpWebRequest.h"
#include "core/net/HttpWebResponse.h"
#include "core/net/WebException.h"
#include "core/net/WebHeaderCollection.h"
#include "core/net/WebProxy.h"
#include "core/net/WebRequest.h"
#include "core/win32/RegistryKey.h"
#include "core/xml/XmlDocument.h"

namespace Tollbeck {
namespace Service {

namespace {

const char PostMethod[] = "POST";
const char OperationHeader[] = "TK-Operation";
const char AgentHeader[] = "User-Agent";

}  // namespace

const char WebService::DefaultAgent[] = "Vantrel Agent";

WebService::WebService(const Core::Uri& endpoint, const SettingsKey& settings, HANDLE cancelEvent)
    : endpoint(endpoint), settings(settings), cancelEvent(cancelEvent)
{
}

WebService::~WebService() {}

int32_t WebService::Post(const Core::String& operation, const Core::Net::WebHeaderCollection& requestHeaders,
                         Core::Net::WebHeaderCollection& responseHeaders, const Core::Xml::XmlDocument& body)
{
    // A failure while the body goes out or the answer comes in is no answer: callers must
    // never lose their own reply to it.
    try {
        // The markup is the whole body: a document without nodes gives empty markup, and
        // SendRequest then writes no body.
        Core::String markup;
        body.WriteTo(markup);
        // Post has no use for the answer's body, so it is read into this local and dropped.
        Core::String responseBody;
        return SendRequest(PostMethod, operation, requestHeaders, responseHeaders, markup, responseBody);
    } catch (...) {
        return 0;
    }
}

int32_t WebService::SendRequest(const Core::String& method, const Core::String& operation,
                                const Core::Net::WebHeaderCollection& requestHeaders,
                                Core::Net::WebHeaderCollection& responseHeaders,
                                const Core::String& requestBody, Core::String& responseBody)
{
    // The request only refers to the proxy: it is declared first so that it goes last.
    std::unique_ptr<Core::Net::WebProxy> proxy;
    // A null request returns here before the settings key is opened, so nothing is read from the
    // registry and nothing is sent.
    std::unique_ptr<Core::Net::HttpWebRequest> request(Core::Net::WebRequest::Create(endpoint));
    if (!request)
        return 0;
    request->Method = method;
    request->CancelEvent = cancelEvent;
    {
        // The key is opened for every request, so a changed proxy takes effect on the next
        // exchange. It is closed again at the end of this block, before anything is sent. Without
        // the key there is no proxy, and the default agent is used.
        std::unique_ptr<Core::Win32::RegistryKey> key = settings.Open();
        if (key) {
            proxy = MakeProxy(*key);
            request->Proxy = proxy.get();
            // The agent is read only while it is still empty: once found, later changes to
            // "AgentString" go unseen for the life of this channel.
            if (agent.Length() == 0)
                key->GetValue("AgentString", agent);
        }
    }
    requestHeaders.CopyTo(request->Headers);
    // Set comes after the copy, so a caller's header of the same name is replaced, not duplicated.
    request->Headers.Set(OperationHeader, operation);
    request->Headers.Set(AgentHeader, agent.Length() != 0 ? agent : Core::String(DefaultAgent));
    if (requestBody.Length() != 0)
        request->GetRequestStream()->Write(requestBody.data, requestBody.Length());

    Core::Net::HttpWebResponse* response = nullptr;
    try {
        // A failure to get any answer leaves responseHeaders and responseBody as the caller passed
        // them.
        response = request->GetResponse();
    } catch (const Core::Exception&) {
        return 0;
    }
    const int32_t status = response->StatusCode();
    response->Headers.CopyTo(responseHeaders);
    // Read to the bound and no further: the rest of a longer answer is never held.
    Core::Stream* stream = response->GetResponseStream();
    Core::String body;
    char piece[ReadSize];
    for (int32_t read; stream != nullptr && (read = stream->Read(piece, ReadSize)) > 0;) {
        // The check compares against the room left rather than adding read to the length. Example:
        // with 1,048,000 bytes held, the room is 576, so a read of 8,192 throws, while a read of
        // exactly 576 fills the body to the bound and passes.
        if (read > MaxAnswerLength - body.Length()) {
            stream->Close();
            throw Core::Net::WebException(
                Core::String::Format("The answer is longer than %d bytes", MaxAnswerLength));
        }
        body.Append(piece, read);
    }
    // responseBody is assigned only after the whole body is in, so a throw in the loop leaves it
    // untouched.
    responseBody = body;
    return status;
}

std::unique_ptr<Core::Net::WebProxy> WebService::MakeProxy(const Core::Win32::RegistryKey& settings)
{
    Core::String address;
    if (!settings.GetValue("Proxy", address))
        return nullptr;
    // Whatever its type: a value of any other size (a text "0", say) counts as absent.
    uint32_t bypassLocal = 1;
    // size goes in as the buffer's length and comes back as the number of bytes the value filled.
    uint32_t size = sizeof(bypassLocal);
    uint8_t raw[sizeof(bypassLocal)];
    // The bytes are put together least significant first. A REG_DWORD 7, stored as 07 00 00 00,
    // gives 7, which turns bypass-on-local on. A REG_SZ "0" fills 2 bytes, not 4, so bypassLocal
    // stays 1.
    if (settings.GetValue("ProxyBypassLocal", raw, size) && size == sizeof(raw))
        bypassLocal = static_cast<uint32_t>(raw[0]) | static_cast<uint32_t>(raw[1]) << 8 |
                      static_cast<uint32_t>(raw[2]) << 16 | static_cast<uint32_t>(raw[3]) << 24;
    std::unique_ptr<Core::Net::WebProxy> proxy(new Core::Net::WebProxy(address, bypassLocal != 0));
    Core::String bypass;
    // An empty value adds no entries. Splitting keeps the empty entry between two blanks: "a  b"
    // gives "a", "", "b".
    if (settings.GetValue("ProxyBypass", bypass) && bypass.Length() != 0)
        bypass.Split(' ', proxy->BypassList());
    return proxy;
}

}  // namespace Service
}  // namespace Tollbeck
