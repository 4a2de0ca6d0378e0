/*
 * Drives one installed service through the service control manager and reads it from outside. Open
 * must succeed first, because it fills the manager and service handles that every other method
 * uses. State and ProcessId read the reported status. Measure reads a process only while the
 * service is RUNNING, then opens it for its thread count and committed private memory. Start and
 * Stop send a request, poll until the target state or the time limit, and time the whole wait with
 * GetTickCount64.
 */
#include "tools/loadfault/RunningService.h"

#include "core/win32/ScopedHandle.h"
#include "testing/ProcessMemory.h"
#include "testing/ProcessThreadCount.h"
#include "testing/ServiceState.h"

namespace LoadFault {

RunningService::RunningService(const wchar_t* name, const char* label) : name(name), label(label) {}

bool RunningService::Open()
{
    manager.Reset(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager.IsValid())
        return false;
    // The access asked for covers the status queries, StartServiceW and the stop control used
    // below; the manager handle stays open beside it.
    service.Reset(
        OpenServiceW(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP));
    return service.IsValid();
}

DWORD RunningService::State(DWORD* exitCode) const
{
    SERVICE_STATUS status = {};
    // 0 is no valid service state, so a failed query can be told apart; exitCode is left untouched
    // then.
    if (!QueryServiceStatus(service.Get(), &status))
        return 0;
    if (exitCode != nullptr)
        *exitCode = status.dwWin32ExitCode;
    return status.dwCurrentState;
}

DWORD RunningService::ProcessId() const
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    // A process id is given only in RUNNING: during START_PENDING or STOP_PENDING this answers 0
    // even if a process exists.
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed) ||
        status.dwCurrentState != SERVICE_RUNNING)
        return 0;
    return status.dwProcessId;
}

RunningService::Figures RunningService::Measure() const
{
    // Both parts start as unknown, so each early return reports nothing measured.
    Figures figures = {-1, 0};
    const DWORD processId = ProcessId();
    if (processId == 0)
        return figures;
    Core::Win32::ScopedHandle process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process.IsValid())
        return figures;
    figures.threads = Testing::ProcessThreadCount(processId);
    figures.privateBytes = Testing::CommittedPrivateBytes(process.Get());
    return figures;
}

bool RunningService::Stop(DWORD limitMs, DWORD& elapsedMs, DWORD& exitCode)
{
    const ULONGLONG start = GetTickCount64();
    SERVICE_STATUS status = {};
    // The control's result is ignored: whether it failed or the service was already stopped, the
    // polling alone decides.
    ControlService(service.Get(), SERVICE_CONTROL_STOP, &status);
    const bool stopped = Testing::PollServiceState(service.Get(), SERVICE_STOPPED, status, limitMs);
    // The time includes the control call itself, not just the polling.
    elapsedMs = static_cast<DWORD>(GetTickCount64() - start);
    exitCode = status.dwWin32ExitCode;
    return stopped;
}

bool RunningService::Start(DWORD limitMs, DWORD& elapsedMs)
{
    const ULONGLONG start = GetTickCount64();
    SERVICE_STATUS status = {};
    // Short-circuit: when StartServiceW fails, no polling happens and false comes back, with
    // elapsedMs still set.
    const bool running = StartServiceW(service.Get(), 0, nullptr) &&
                         Testing::PollServiceState(service.Get(), SERVICE_RUNNING, status, limitMs);
    elapsedMs = static_cast<DWORD>(GetTickCount64() - start);
    return running;
}

}  // namespace LoadFault
