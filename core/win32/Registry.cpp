#include "core/win32/Registry.h"

#include "core/win32/RegistryKey.h"

namespace Core {
namespace Win32 {

// Made on first use and never destroyed: pool callbacks still running at process exit
// may read the registry after static destructors have run. The predefined root handles
// need no closing.
RegistryKey& Registry::LocalMachine()
{
    static RegistryKey* const localMachine = new RegistryKey(HKEY_LOCAL_MACHINE);
    return *localMachine;
}

RegistryKey& Registry::CurrentUser()
{
    static RegistryKey* const currentUser = new RegistryKey(HKEY_CURRENT_USER);
    return *currentUser;
}

RegistryKey& Registry::ClassesRoot()
{
    static RegistryKey* const classesRoot = new RegistryKey(HKEY_CLASSES_ROOT);
    return *classesRoot;
}

}  // namespace Win32
}  // namespace Core
