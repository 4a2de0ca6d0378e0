#ifndef TESTING_SERVICECONTROL_H
#define TESTING_SERVICECONTROL_H

#include "core/win32/Windows.h"

#include <string>

#include "core/win32/ScopedServiceHandle.h"

namespace Testing {

// The service manager as the machine tests drive it: a program's management switches run as
// a second process, services opened by name (states: testing/ServiceState.h).
class ServiceControl
{
public:
    ServiceControl() = delete;

    // Runs the program (a file beside this test program) with the switches; answers its
    // output, expecting exit code 0.
    static std::string RunProgram(const std::string& fileName, const std::string& switches);
    // The installed service, or an empty handle (and a failure) when it cannot be opened.
    static Core::Win32::ScopedServiceHandle Open(const wchar_t* name, DWORD access);
};

// Installs a service with its program's "/install" (the program a file beside this test
// program) and removes it again at the end, stopped, whatever the test did.
class InstalledService
{
public:
    InstalledService(const std::string& programFile, const wchar_t* serviceName);
    ~InstalledService();
    InstalledService(const InstalledService&) = delete;
    InstalledService& operator=(const InstalledService&) = delete;

private:
    const wchar_t* serviceName;
};

}  // namespace Testing

#endif  // TESTING_SERVICECONTROL_H
