#include "core/win32/ScopedServiceHandle.h"

namespace Core {
namespace Win32 {

void ServiceHandleTraits::Close(SC_HANDLE handle) const
{
    CloseServiceHandle(handle);
}

}  // namespace Win32
}  // namespace Core
