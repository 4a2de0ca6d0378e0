/*
 * Counts a process's threads from a system-wide Toolhelp thread snapshot, keeping the entries
 * whose owner is that process. Two pollers build on the count. One waits for this process to
 * shrink to a thread count; the other waits for several processes' counts to stay unchanged for a
 * quiet time. Each pauses on an event nobody sets, and each stops at a deadline.
 */
#include "testing/ProcessThreadCount.h"

#include <tlhelp32.h>

#include "core/win32/ScopedHandle.h"

namespace Testing {

int ProcessThreadCount()
{
    return ProcessThreadCount(GetCurrentProcessId());
}

int ProcessThreadCount(DWORD processId)
{
    // The snapshot lists every thread in the system; the process argument is ignored for thread
    // snapshots.
    Core::Win32::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.IsValid())
        return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    int count = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID == processId)
            ++count;
    }
    // A process with no threads in the snapshot, or none at all, gives 0, not -1.
    return count;
}

bool WaitForThreadCountAtMost(int count, DWORD milliseconds)
{
    // An event nobody sets: the pause between two looks.
    Core::Win32::ScopedHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        const int now = ProcessThreadCount();
        // A failed snapshot (-1) never counts as reaching the target.
        if (now >= 0 && now <= count)
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        WaitForSingleObject(never.Get(), 100);
    }
}

bool WaitForSteadyThreadCounts(const std::vector<DWORD>& processIds, DWORD quietMs, DWORD milliseconds)
{
    Core::Win32::ScopedHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<int> last;
    for (DWORD processId : processIds)
        last.push_back(ProcessThreadCount(processId));
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    // The quiet time starts now, so even unchanging counts need the full quietMs. E.g. with 500 ms
    // and looks every 250 ms, true comes at the third check, about 500 ms in.
    ULONGLONG steadySince = GetTickCount64();
    for (;;) {
        // The quiet test comes before the deadline test, so rest reached at the deadline still
        // answers true.
        if (GetTickCount64() - steadySince >= quietMs)
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        WaitForSingleObject(never.Get(), 250);
        for (size_t i = 0; i < processIds.size(); ++i) {
            const int now = ProcessThreadCount(processIds[i]);
            // A -1 from a failed snapshot is compared like any count and restarts the quiet time
            // when it differs.
            if (now != last[i]) {
                last[i] = now;
                steadySince = GetTickCount64();
            }
        }
    }
}

}  // namespace Testing
