/*
 * Installs, removes, starts and stops a Windows service through the Service Control Manager, using
 * the names and texts held in the stored ServiceDescription. Each public operation opens its own
 * manager handle first. It then opens the named service with only the access that step needs
 * (DELETE, SERVICE_START or SERVICE_STOP). On the first failure it prints one line and returns
 * false; otherwise it prints a success line and returns true.
 */
#include "service/ServiceManager.h"

#include <cstdio>
#include <string>

#include "core/win32/ScopedServiceHandle.h"

namespace Tollbeck {

namespace {

using Core::Win32::ScopedServiceHandle;

// Prints the manager's failure line when it cannot be opened.
ScopedServiceHandle OpenManager()
{
    // Full access to the manager normally needs elevated rights, which is why the failure line
    // asks about rights.
    ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        DWORD error = GetLastError();
        printf("OpenSCManager failed (%lu)\nDo you have the proper rights?\n", error);
    }
    return manager;
}

// Prints the service's failure line when it cannot be opened.
ScopedServiceHandle OpenNamedService(SC_HANDLE manager, const wchar_t* name, DWORD access,
                                     const char* failedLine)
{
    ScopedServiceHandle service(OpenServiceW(manager, name, access));
    if (!service) {
        DWORD error = GetLastError();
        // A missing service gets a fixed line. Other errors go through the caller's format, which
        // must consume exactly one %lu for the DWORD.
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            printf("The service does not exists.\n");
        } else {
            printf(failedLine, error);
        }
    }
    return service;
}

}  // namespace

ServiceManager::ServiceManager(const ServiceDescription& description) : description(description) {}

bool ServiceManager::Install()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    // A cut path (length MAX_PATH) would install a service that cannot start.
    if (length == 0 || length >= MAX_PATH) {
        // On truncation the error is set to ERROR_INSUFFICIENT_BUFFER here rather than read back
        // with GetLastError.
        DWORD error = length == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        printf("GetModuleFileName failed (%lu)\n", error);
        return false;
    }
    ScopedServiceHandle manager = OpenManager();
    if (!manager) {
        return false;
    }
    // Quoted: a path with a blank, unquoted, makes the manager try C:\Program.exe first.
    std::wstring binaryPath = L"\"" + std::wstring(path, length) + L"\"";
    // The service is registered to run the current executable in its own process, with demand
    // start. The manager only launches it when asked, for example through StartInstalled.
    ScopedServiceHandle service(
        CreateServiceW(manager.Get(), description.serviceName, description.displayName, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS) {
            printf("The service already exists.\n");
        } else {
            // createServiceFailedLine is used as a printf format with one DWORD argument.
            printf(description.createServiceFailedLine, error);
        }
        return false;
    }
    // A null description skips this step. The result of ChangeServiceConfig2W is not checked, so
    // Install reports success either way.
    if (description.description) {
        // The const_cast is needed because the struct's field is a non-const LPWSTR.
        SERVICE_DESCRIPTIONW text = {const_cast<LPWSTR>(description.description)};
        ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text);
    }
    printf("Service successfully installed.\n");
    return true;
}

bool ServiceManager::Uninstall()
{
    ScopedServiceHandle manager = OpenManager();
    if (!manager) {
        return false;
    }
    ScopedServiceHandle service =
        OpenNamedService(manager.Get(), description.serviceName, DELETE, "OpenService failed (%lu)\n");
    if (!service) {
        return false;
    }
    // DeleteService only marks the service for deletion. The manager removes the entry once every
    // open handle to it is closed.
    if (!DeleteService(service.Get())) {
        DWORD error = GetLastError();
        printf("DeleteService failed (%lu)\n", error);
        return false;
    }
    printf("Service successfully deleted.\n");
    return true;
}

bool ServiceManager::StartInstalled()
{
    ScopedServiceHandle manager = OpenManager();
    if (!manager) {
        return false;
    }
    ScopedServiceHandle service =
        OpenNamedService(manager.Get(), description.serviceName, SERVICE_START, "OpenService failed (%lu)\n");
    if (!service) {
        return false;
    }
    // Zero arguments are passed, so the service's main receives only its own name.
    if (!StartServiceW(service.Get(), 0, nullptr)) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_ALREADY_RUNNING) {
            printf("The service is already running.\n");
        } else {
            printf("StartService() failed (%lu)\n", error);
        }
        return false;
    }
    printf("Service successfully started.\n");
    return true;
}

bool ServiceManager::StopInstalled()
{
    ScopedServiceHandle manager = OpenManager();
    if (!manager) {
        return false;
    }
    ScopedServiceHandle service = OpenNamedService(manager.Get(), description.serviceName, SERVICE_STOP,
                                                   "OpenService() failed (%lu)\n");
    if (!service) {
        return false;
    }
    SERVICE_STATUS status = {};
    // Success means the stop request was delivered; it does not wait for the service to reach the
    // stopped state.
    if (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        DWORD error = GetLastError();
        if (error == ERROR_SERVICE_NOT_ACTIVE) {
            printf("The service is not running.\n");
        } else {
            printf("ControlService() failed (%lu)\n", error);
        }
        return false;
    }
    printf("Service successfully stopped.\n");
    return true;
}

}  // namespace Tollbeck
