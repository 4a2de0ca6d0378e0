#ifndef COORDINATOR_WEBSERVICE_H
#define COORDINATOR_WEBSERVICE_H

#include <cstdint>
#include <memory>

#include "coordinator/SettingsKey.h"
#include "core/String.h"
#include "core/Uri.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Net {
class WebHeaderCollection;
class WebProxy;
}  // namespace Net
namespace Win32 {
class RegistryKey;
}  // namespace Win32
namespace Xml {
class XmlDocument;
}  // namespace Xml
}  // namespace Core

namespace Tollbeck {
namespace Service {

// The channel to one endpoint of the maker's web service: each request is an HTTP POST
// naming its operation in "TK-Operation"; everything else travels in the caller's headers
// and an XML body. The machine's settings key gives the proxy ("Proxy", "ProxyBypass",
// "ProxyBypassLocal", read for every request) and the "User-Agent" ("AgentString", read
// until the channel has one, then kept for its life).
//
// Header order on the wire: the caller's headers, then "TK-Operation", then "User-Agent"
// (a caller's header of either name, in any case, is replaced). One thread at a time.
class WebService
{
public:
    static const char DefaultAgent[];  // "Vantrel Agent"
    // The longest answer body read: the web service's answers carry what matters in their
    // headers, so a longer body is no answer of its own and reading stops past this.
    static constexpr int32_t MaxAnswerLength = 1024 * 1024;
    static constexpr int32_t ReadSize = 8192;

    // cancelEvent: not owned, may be null, open for the channel's life; once it is signalled
    // (by any thread) an exchange in flight ends at once and later ones are not sent: both
    // count as no answer (status 0).
    explicit WebService(const Core::Uri& endpoint, const SettingsKey& settings = SettingsKey(),
                        HANDLE cancelEvent = nullptr);
    virtual ~WebService();
    WebService(const WebService&) = delete;
    WebService& operator=(const WebService&) = delete;

    // Posts operation with the body's markup (no content for a document without nodes);
    // the answer's body is read and dropped. The HTTP status, or 0 when no answer came in
    // full: a failure to send, to connect, or to read the answer's body. Never throws.
    int32_t Post(const Core::String& operation, const Core::Net::WebHeaderCollection& requestHeaders,
                 Core::Net::WebHeaderCollection& responseHeaders, const Core::Xml::XmlDocument& body);

    // One exchange. The HTTP status, whatever it is, with the answer's headers appended to
    // responseHeaders and its body in responseBody; 0, both untouched, when the endpoint's
    // scheme is not http(s) (nothing read, nothing sent) or the request failed before an
    // answer. Throws what writing the body or reading the answer's body throws, a
    // connection dropped before any status and a body cut short included, and WebException
    // "The answer is longer than 1048576 bytes" once the body passes MaxAnswerLength (the
    // connection is then closed and responseBody left untouched).
    int32_t SendRequest(const Core::String& method, const Core::String& operation,
                        const Core::Net::WebHeaderCollection& requestHeaders,
                        Core::Net::WebHeaderCollection& responseHeaders, const Core::String& requestBody,
                        Core::String& responseBody);

    // The proxy that the settings ask for: null without "Proxy". Bypass-on-local comes from
    // the 4 raw bytes of "ProxyBypassLocal" (true when absent or not 4 bytes long); the
    // bypass list is "ProxyBypass" split at each blank, empty entries kept.
    static std::unique_ptr<Core::Net::WebProxy> MakeProxy(const Core::Win32::RegistryKey& settings);

    // What "AgentString" gave so far; empty until then.
    const Core::String& Agent() const { return agent; }

private:
    Core::String agent;
    Core::Uri endpoint;
    SettingsKey settings;
    HANDLE cancelEvent;  // not owned
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_WEBSERVICE_H
