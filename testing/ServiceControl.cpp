/*
 * Wraps the machine's service control manager for tests. RunProgram launches a program beside the
 * test binary with switches and checks its exit code, and Open reaches a service by name with the
 * access asked for. InstalledService pairs an "/install" run in its constructor with a stop and
 * delete in its destructor. Failures are recorded as non-fatal test failures, so cleanup still
 * runs.
 */
#include "testing/ServiceControl.h"

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/ServiceState.h"

namespace Testing {

std::string ServiceControl::RunProgram(const std::string& fileName, const std::string& switches)
{
    std::string output;
    const int exitCode = ChildProcess::Run(ChildProcess::BesideThisProgram(fileName), switches, output);
    // EXPECT rather than ASSERT, so the output is still returned for the caller to compare.
    EXPECT_EQ(0, exitCode) << switches << ": " << output;
    return output;
}

Core::Win32::ScopedServiceHandle ServiceControl::Open(const wchar_t* name, DWORD access)
{
    Core::Win32::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    // Without the manager no service can be opened, and the empty handle tells the caller so.
    if (!manager) {
        ADD_FAILURE() << "OpenSCManagerW failed: " << GetLastError();
        return Core::Win32::ScopedServiceHandle();
    }
    Core::Win32::ScopedServiceHandle service(OpenServiceW(manager.Get(), name, access));
    if (!service) {
        ADD_FAILURE() << "OpenServiceW failed: " << GetLastError();
    }
    return service;
}

InstalledService::InstalledService(const std::string& programFile, const wchar_t* serviceName)
    : serviceName(serviceName)
{
    EXPECT_EQ("Service successfully installed.\n", ServiceControl::RunProgram(programFile, "/install"));
}

InstalledService::~InstalledService()
{
    Core::Win32::ScopedServiceHandle service =
        ServiceControl::Open(serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
    if (!service)
        return;
    SERVICE_STATUS status = {};
    // Waits for SERVICE_STOPPED only when the stop request was accepted; a service that was not
    // running fails the control call and is deleted straight away.
    if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
        WaitForServiceState(service.Get(), SERVICE_STOPPED, status);
    EXPECT_TRUE(DeleteService(service.Get())) << GetLastError();
}

}  // namespace Testing
