/*
 * Opens the settings registry key for reading on every call to Open, through a replaceable open
 * function that defaults to RegOpenKeyExA; a failed open gives null.
 */
#include "coordinator/SettingsKey.h"

#include "core/win32/RegistryKey.h"

namespace Tollbeck {
namespace Service {

const char SettingsKey::DefaultPath[] = "SOFTWARE\\Vantrel\\Quenfold";

SettingsKey::SettingsKey() : SettingsKey(HKEY_LOCAL_MACHINE, DefaultPath) {}

SettingsKey::SettingsKey(HKEY root, const Core::String& path, OpenKeyFunction open)
    : root(root), path(path), open(open != nullptr ? open : RegOpenKeyExA)
{
}

std::unique_ptr<Core::Win32::RegistryKey> SettingsKey::Open() const
{
    HKEY handle = nullptr;
    // Any status other than ERROR_SUCCESS gives null; on success the RegistryKey is built from the
    // opened handle.
    if (open(root, path.CStr(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return nullptr;
    return std::unique_ptr<Core::Win32::RegistryKey>(new Core::Win32::RegistryKey(handle));
}

}  // namespace Service
}  // namespace Tollbeck
