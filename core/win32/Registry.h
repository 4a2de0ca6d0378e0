#ifndef CORE_WIN32_REGISTRY_H
#define CORE_WIN32_REGISTRY_H

namespace Core {
namespace Win32 {

class RegistryKey;

// The process-wide root keys. Each is made on first use and lives until the process ends;
// the first use happens during start-up, before other threads read it. Callers open
// subkeys from them and never delete them.
class Registry
{
public:
    Registry() = delete;

    static RegistryKey& LocalMachine();
    static RegistryKey& CurrentUser();
    static RegistryKey& ClassesRoot();
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_REGISTRY_H
