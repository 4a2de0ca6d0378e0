#ifndef TESTING_SCRATCHMACHINEKEY_H
#define TESTING_SCRATCHMACHINEKEY_H

#include "core/win32/Windows.h"

#include <memory>
#include <string>

#include "testing/ScratchRegistryKey.h"

namespace Core {
namespace Win32 {
class RegistryKey;
}  // namespace Win32
}  // namespace Core

namespace Testing {

// A scratch registry key that stands in for HKEY_LOCAL_MACHINE: classes that take their
// machine root as a RegistryKey get Root(), and the test writes and reads the values
// below it by path ("SOFTWARE\Vantrel\Quenfold\Antispam") without going through them.
class ScratchMachineKey
{
public:
    explicit ScratchMachineKey(const std::string& testName);
    ~ScratchMachineKey();
    ScratchMachineKey(const ScratchMachineKey&) = delete;
    ScratchMachineKey& operator=(const ScratchMachineKey&) = delete;

    // Owned by this object; valid while it lives.
    Core::Win32::RegistryKey& Root() const { return *root; }

    // Write raw bytes of any type, a REG_SZ with its NUL, a REG_DWORD; the key is created.
    bool Put(const std::string& subKey, const char* name, DWORD type, const void* data, DWORD size) const;
    bool PutString(const std::string& subKey, const char* name, const std::string& text) const;
    bool PutDword(const std::string& subKey, const char* name, DWORD value) const;
    // The value's type and bytes; false when it is missing.
    bool Get(const std::string& subKey, const char* name, DWORD& type, std::string& data) const;
    bool Delete(const std::string& subKey, const char* name) const;

private:
    ScratchRegistryKey scratch;
    std::unique_ptr<Core::Win32::RegistryKey> root;
};

}  // namespace Testing

#endif  // TESTING_SCRATCHMACHINEKEY_H
