#ifndef CORE_WIN32_SCOPEDHANDLE_H
#define CORE_WIN32_SCOPEDHANDLE_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// A kernel handle: event, thread, process, token, file or pipe (CloseHandle). Both values
// the system answers for "none" are empty: null (CreateEventW, CreateThread, OpenProcess)
// and INVALID_HANDLE_VALUE (CreateFileW, CreateNamedPipeA).
struct KernelHandleTraits
{
    typedef HANDLE Type;
    static HANDLE Empty() { return nullptr; }
    static bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    void Close(HANDLE handle) const;
};

class ScopedHandle : public UniqueOwner<KernelHandleTraits>
{
public:
    using UniqueOwner::UniqueOwner;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_SCOPEDHANDLE_H
