#include "core/win32/ScopedModule.h"

namespace Core {
namespace Win32 {

void ModuleTraits::Close(HMODULE module) const
{
    FreeLibrary(module);
}

}  // namespace Win32
}  // namespace Core
