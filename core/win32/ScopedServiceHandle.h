#ifndef CORE_WIN32_SCOPEDSERVICEHANDLE_H
#define CORE_WIN32_SCOPEDSERVICEHANDLE_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

#include <winsvc.h>

namespace Core {
namespace Win32 {

// A handle of the service control manager or of one service (OpenSCManagerW, OpenServiceW,
// CreateServiceW: CloseServiceHandle). They fail with null.
struct ServiceHandleTraits
{
    typedef SC_HANDLE Type;
    static SC_HANDLE Empty() { return nullptr; }
    static bool IsValid(SC_HANDLE handle) { return handle != nullptr; }
    void Close(SC_HANDLE handle) const;
};

class ScopedServiceHandle : public UniqueOwner<ServiceHandleTraits>
{
public:
    using UniqueOwner::UniqueOwner;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_SCOPEDSERVICEHANDLE_H
