#include "testing/ScratchRegistryKey.h"

#include <gtest/gtest.h>

namespace Testing {

namespace {

const char* const ParentPath = "Software\\VantrelTest";

}  // namespace

ScratchRegistryKey::ScratchRegistryKey(const std::string& testName) : handle(nullptr)
{
    subKeyPath = std::string(ParentPath) + "\\" + testName + "-" + std::to_string(GetCurrentProcessId());
    RegDeleteTreeA(HKEY_CURRENT_USER, subKeyPath.c_str());
    // Another test's key going away removes the shared parent when it is left empty; a
    // creation that meets that removal (ERROR_KEY_DELETED) makes the parent anew.
    LONG result = ERROR_KEY_DELETED;
    for (int attempt = 0; attempt < 5 && result == ERROR_KEY_DELETED; ++attempt)
        result = RegCreateKeyExA(HKEY_CURRENT_USER, subKeyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_READ | KEY_WRITE, nullptr, &handle, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, result) << "RegCreateKeyExA " << subKeyPath;
    if (result != ERROR_SUCCESS)
        handle = nullptr;
}

ScratchRegistryKey::~ScratchRegistryKey()
{
    if (handle != nullptr)
        RegCloseKey(handle);
    RegDeleteTreeA(HKEY_CURRENT_USER, subKeyPath.c_str());
    // Removes the shared parent only when no other test's key is left in it.
    RegDeleteKeyA(HKEY_CURRENT_USER, ParentPath);
}

bool ScratchRegistryKey::Put(const char* name, DWORD type, const void* data, DWORD size) const
{
    return RegSetValueExA(handle, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

}  // namespace Testing
