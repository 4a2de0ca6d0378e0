/*
 * Keeps a proxy's address, its bypass-on-local flag and its bypass list, and joins the flag and
 * list into WinINet's blank-separated bypass text.
 */
#include "core/net/WebProxy.h"

namespace Core {
namespace Net {

WebProxy::WebProxy(const String& address, bool bypassOnLocal) : address(address), bypassOnLocal(bypassOnLocal)
{
}

WebProxy::~WebProxy() {}

String WebProxy::Address() const
{
    return address;
}

String WebProxy::GetBypassList() const
{
    String text;
    if (bypassOnLocal)
        text.Append("<local> ");
    // An empty entry still adds its blank: "a", "", "b" gives "a  b ".
    for (int i = 0; i < bypassList.Count(); ++i) {
        text.Append(bypassList.items[i]);
        text.Append(' ');
    }
    return text;
}

}  // namespace Net
}  // namespace Core
