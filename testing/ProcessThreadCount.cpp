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
    return count;
}

bool WaitForThreadCountAtMost(int count, DWORD milliseconds)
{
    // An event nobody sets: the pause between two looks.
    Core::Win32::ScopedHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        const int now = ProcessThreadCount();
        if (now >= 0 && now <= count)
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        WaitForSingleObject(never.Get(), 100);
    }
}

}  // namespace Testing
