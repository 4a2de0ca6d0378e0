/*
 * Wraps a ScratchRegistryKey under HKEY_CURRENT_USER. The constructor opens a second handle to
 * that key and gives it to a RegistryKey that code under test uses as its machine root. Put, Get
 * and Delete reach values through the scratch key's own handle, opening a short-lived subkey
 * handle that is closed before each returns.
 */
#include "testing/ScratchMachineKey.h"

#include <gtest/gtest.h>

#include "core/win32/RegistryKey.h"

namespace Testing {

ScratchMachineKey::ScratchMachineKey(const std::string& testName) : scratch(testName)
{
    HKEY handle = nullptr;
    LONG result =
        RegOpenKeyExA(HKEY_CURRENT_USER, scratch.SubKeyPath().c_str(), 0, KEY_READ | KEY_WRITE, &handle);
    EXPECT_EQ(ERROR_SUCCESS, result) << "RegOpenKeyExA " << scratch.SubKeyPath();
    // On a failed open the RegistryKey gets null rather than an unset handle; the failure is
    // reported by the expectation, not thrown.
    root.reset(new Core::Win32::RegistryKey(result == ERROR_SUCCESS ? handle : nullptr));
}

// The root's handle closes before the scratch key is deleted.
ScratchMachineKey::~ScratchMachineKey()
{
    root.reset();
}

bool ScratchMachineKey::Put(const std::string& subKey, const char* name, DWORD type, const void* data,
                            DWORD size) const
{
    HKEY key = nullptr;
    // Missing subkeys along the path are created, relative to the scratch key rather than the real
    // machine root.
    if (RegCreateKeyExA(scratch.Handle(), subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool written =
        RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

bool ScratchMachineKey::PutString(const std::string& subKey, const char* name, const std::string& text) const
{
    // The size counts the terminating NUL, so "abc" is stored as 4 bytes.
    return Put(subKey, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool ScratchMachineKey::PutDword(const std::string& subKey, const char* name, DWORD value) const
{
    // REG_DWORD data is the 4 bytes of value in the machine's byte order.
    return Put(subKey, name, REG_DWORD, &value, sizeof value);
}

bool ScratchMachineKey::Get(const std::string& subKey, const char* name, DWORD& type, std::string& data) const
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(scratch.Handle(), subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD size = 0;
    // The first query passes no buffer and only learns type and size. The second fills a string of
    // that size, and the resize keeps the byte count it reports. So a REG_SZ written by PutString
    // comes back with its NUL: "abc" returns as 4 bytes.
    bool found = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
    if (found) {
        data.assign(size, '\0');
        found = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) ==
                ERROR_SUCCESS;
        data.resize(size);
    }
    RegCloseKey(key);
    return found;
}

bool ScratchMachineKey::Delete(const std::string& subKey, const char* name) const
{
    HKEY key = nullptr;
    // Answers false both when the subkey is missing and when the value is.
    if (RegOpenKeyExA(scratch.Handle(), subKey.c_str(), 0, KEY_WRITE, &key) != ERROR_SUCCESS)
        return false;
    const bool deleted = RegDeleteValueA(key, name) == ERROR_SUCCESS;
    RegCloseKey(key);
    return deleted;
}

}  // namespace Testing
