#ifndef CORE_WIN32_SCOPEDINTERNETHANDLE_H
#define CORE_WIN32_SCOPEDINTERNETHANDLE_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

#include <wininet.h>

namespace Core {
namespace Win32 {

// A WinINet session, connection or request (InternetOpenA, InternetConnectA,
// HttpOpenRequestA: InternetCloseHandle). They fail with null. Closing a handle with
// a status callback still set sends it INTERNET_STATUS_HANDLE_CLOSING; remove the
// callback first when its context may be gone.
struct InternetHandleTraits
{
    typedef HINTERNET Type;
    static HINTERNET Empty() { return nullptr; }
    static bool IsValid(HINTERNET handle) { return handle != nullptr; }
    void Close(HINTERNET handle) const;
};

class ScopedInternetHandle : public UniqueOwner<InternetHandleTraits>
{
public:
    using UniqueOwner::UniqueOwner;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_SCOPEDINTERNETHANDLE_H
