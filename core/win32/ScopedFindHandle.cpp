#include "core/win32/ScopedFindHandle.h"

namespace Core {
namespace Win32 {

void FindHandleTraits::Close(HANDLE handle) const
{
    FindClose(handle);
}

}  // namespace Win32
}  // namespace Core
