#include "core/win32/ScopedHandle.h"

namespace Core {
namespace Win32 {

void KernelHandleTraits::Close(HANDLE handle) const
{
    CloseHandle(handle);
}

}  // namespace Win32
}  // namespace Core
