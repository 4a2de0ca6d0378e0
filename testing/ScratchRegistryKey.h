#ifndef TESTING_SCRATCHREGISTRYKEY_H
#define TESTING_SCRATCHREGISTRYKEY_H

#include <string>

#include "core/win32/Windows.h"

namespace Testing {

// A fresh registry key of one test, HKEY_CURRENT_USER "Software\VantrelTest\<name>-<pid>",
// opened for reading and writing; the key and everything below it are deleted when the
// object goes away.
class ScratchRegistryKey
{
public:
    explicit ScratchRegistryKey(const std::string& testName);
    ~ScratchRegistryKey();
    ScratchRegistryKey(const ScratchRegistryKey&) = delete;
    ScratchRegistryKey& operator=(const ScratchRegistryKey&) = delete;

    // Owned by this object; null when the key could not be made.
    HKEY Handle() const { return handle; }
    // Relative to HKEY_CURRENT_USER.
    const std::string& SubKeyPath() const { return subKeyPath; }

    // Writes raw bytes of any type, bypassing the library, to set up a case.
    bool Put(const char* name, DWORD type, const void* data, DWORD size) const;

private:
    std::string subKeyPath;
    HKEY handle;
};

}  // namespace Testing

#endif  // TESTING_SCRATCHREGISTRYKEY_H
