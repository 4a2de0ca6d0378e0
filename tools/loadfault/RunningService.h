#ifndef TOOLS_LOADFAULT_RUNNINGSERVICE_H
#define TOOLS_LOADFAULT_RUNNINGSERVICE_H

#include "core/win32/Windows.h"

#include <string>

#include "core/win32/ScopedServiceHandle.h"

namespace LoadFault {

// One installed service, driven through the service manager and measured from outside.
//
// What can be seen from outside under this Wine: the state and exit code the service
// reports, its process id, its threads (a Toolhelp snapshot) and its committed private memory
// (the private regions of its address space, summed: heaps, thread stacks, mappings). What
// cannot: its handles (GetProcessHandleCount answers 0 here, and a system handle-table query
// crashes the Wine server), the heap blocks it holds (a heap is walked only from inside), and
// which of its threads are the pool's.
class RunningService
{
public:
    struct Figures
    {
        int threads;          // -1 when unknown
        SIZE_T privateBytes;  // 0 when unknown
    };

    // name is the service's name ("VantrelMailSvc"); label is how the program prints it.
    RunningService(const wchar_t* name, const char* label);
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    // Opens the service; false when it is not installed.
    bool Open();
    const char* Label() const { return label.c_str(); }

    // The state it reports now (0 when it cannot be read); exitCode gets its Win32 exit code.
    DWORD State(DWORD* exitCode = nullptr) const;
    // The id of its process while it runs, else 0.
    DWORD ProcessId() const;
    // Threads and committed private memory of its process; unknown parts when it is not
    // running or cannot be opened.
    Figures Measure() const;

    // Sends the stop control and polls until STOPPED, at most limitMs: true once stopped;
    // elapsedMs gets the time from the control to the STOPPED seen, exitCode its exit code.
    bool Stop(DWORD limitMs, DWORD& elapsedMs, DWORD& exitCode);
    // Starts it and polls until RUNNING, at most limitMs; elapsedMs as for Stop.
    bool Start(DWORD limitMs, DWORD& elapsedMs);

private:
    const std::wstring name;
    const std::string label;
    Core::Win32::ScopedServiceHandle manager;
    Core::Win32::ScopedServiceHandle service;
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_RUNNINGSERVICE_H
