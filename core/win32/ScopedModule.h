#ifndef CORE_WIN32_SCOPEDMODULE_H
#define CORE_WIN32_SCOPEDMODULE_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// A DLL loaded by LoadLibraryExW (FreeLibrary). LoadLibrary fails with null.
struct ModuleTraits
{
    typedef HMODULE Type;
    static HMODULE Empty() { return nullptr; }
    static bool IsValid(HMODULE module) { return module != nullptr; }
    void Close(HMODULE module) const;
};

class ScopedModule : public UniqueOwner<ModuleTraits>
{
public:
    using UniqueOwner::UniqueOwner;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_SCOPEDMODULE_H
