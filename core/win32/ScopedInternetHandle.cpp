#include "core/win32/ScopedInternetHandle.h"

namespace Core {
namespace Win32 {

void InternetHandleTraits::Close(HINTERNET handle) const
{
    InternetCloseHandle(handle);
}

}  // namespace Win32
}  // namespace Core
