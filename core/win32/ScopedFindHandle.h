#ifndef CORE_WIN32_SCOPEDFINDHANDLE_H
#define CORE_WIN32_SCOPEDFINDHANDLE_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// A search of FindFirstFileA/W (FindClose). FindFirstFile fails with INVALID_HANDLE_VALUE;
// null is never a search either.
struct FindHandleTraits
{
    typedef HANDLE Type;
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
    void Close(HANDLE handle) const;
};

class ScopedFindHandle : public UniqueOwner<FindHandleTraits>
{
public:
    using UniqueOwner::UniqueOwner;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_SCOPEDFINDHANDLE_H
