#ifndef CORE_NET_WEBPROXY_H
#define CORE_NET_WEBPROXY_H

#include "core/Array.h"
#include "core/String.h"

namespace Core {
namespace Net {

// A named proxy with the hosts that go direct, as a request hands it to WinINet.
// Its users build it in place: the address, then the bypass list filled by splitting a
// text at blanks (BypassList), and the bypass-on-local flag.
class WebProxy
{
public:
    // address: host and port as WinINet takes it ("proxy.example:3128").
    WebProxy(const String& address, bool bypassOnLocal);
    WebProxy(const WebProxy&) = delete;
    WebProxy& operator=(const WebProxy&) = delete;
    virtual ~WebProxy();

    String Address() const;
    bool BypassOnLocal() const { return bypassOnLocal; }
    // Host patterns that go direct; empty entries are kept.
    Array<String>& BypassList() { return bypassList; }
    const Array<String>& BypassList() const { return bypassList; }
    // The bypass text for WinINet: "<local> " when local addresses go direct, then each
    // entry followed by one blank; empty when there is neither.
    String GetBypassList() const;

private:
    String address;
    Array<String> bypassList;
    bool bypassOnLocal;  // local (dotless) host names go direct
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_WEBPROXY_H
