#ifndef COORDINATOR_SETTINGSKEY_H
#define COORDINATOR_SETTINGSKEY_H

#include <memory>

#include "core/String.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {
class RegistryKey;
}  // namespace Win32
}  // namespace Core

namespace Tollbeck {
namespace Service {

// Where the product's machine-wide settings live: HKEY_LOCAL_MACHINE
// "SOFTWARE\Vantrel\Quenfold" ("DefaultsServer", "Proxy", "ProxyBypass",
// "ProxyBypassLocal", "AgentString"). Each use opens the key anew, read-only, so a change
// is seen by the next use. Tests name a scratch key instead, and may count the opens.
class SettingsKey
{
public:
    // RegOpenKeyExA's shape.
    typedef LSTATUS(WINAPI* OpenKeyFunction)(HKEY root, LPCSTR subKey, DWORD options, REGSAM access,
                                             PHKEY result);

    static const char DefaultPath[];

    // The machine's settings.
    SettingsKey();
    // root stays the caller's (a predefined key, or one that outlives every use); open
    // null means RegOpenKeyExA.
    SettingsKey(HKEY root, const Core::String& path, OpenKeyFunction open = nullptr);

    // The key opened for reading (KEY_READ), or null when it cannot be opened.
    std::unique_ptr<Core::Win32::RegistryKey> Open() const;

private:
    HKEY root;
    Core::String path;
    OpenKeyFunction open;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_SETTINGSKEY_H
