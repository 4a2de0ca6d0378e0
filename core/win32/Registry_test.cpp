/*
 * Checks that each root-key accessor returns one shared object wrapping the matching predefined
 * HKEY, and that opening a subkey of HKEY_LOCAL_MACHINE gives an owned key for a path that exists
 * and null for one that does not.
 */
#include "core/win32/Registry.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/String.h"
#include "core/win32/RegistryKey.h"

namespace {

using Core::Win32::Registry;
using Core::Win32::RegistryKey;

TEST(RegistryTest, RootKeysAreOneObjectEach)
{
    EXPECT_EQ(&Registry::LocalMachine(), &Registry::LocalMachine());
    EXPECT_EQ(HKEY_LOCAL_MACHINE, Registry::LocalMachine().Handle());
    EXPECT_EQ(&Registry::CurrentUser(), &Registry::CurrentUser());
    EXPECT_EQ(HKEY_CURRENT_USER, Registry::CurrentUser().Handle());
    EXPECT_EQ(HKEY_CLASSES_ROOT, Registry::ClassesRoot().Handle());
}

// Read-only use of HKEY_LOCAL_MACHINE: a key every Windows has.
TEST(RegistryTest, LocalMachineOpensSubKeysForReading)
{
    // The test takes ownership of the opened key through unique_ptr, so it is freed when the test
    // ends.
    std::unique_ptr<RegistryKey> key(
        Registry::LocalMachine().OpenSubKey("Software\\Microsoft\\Windows NT\\CurrentVersion"));
    ASSERT_NE(nullptr, key);
    Core::String name;
    EXPECT_TRUE(key->GetValue(Core::String("CurrentVersion"), name));
    EXPECT_GT(name.Length(), 0);
    // An absent path answers null, which needs no freeing.
    EXPECT_EQ(nullptr, Registry::LocalMachine().OpenSubKey("Software\\VantrelNoSuchKey\\Anywhere"));
}

}  // namespace
