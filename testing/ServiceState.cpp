/*
 * Polls a service's status every 20 ms until it shows the wanted state or the time limit runs out;
 * WaitForServiceState adds a test failure naming the state it saw instead.
 */
#include "testing/ServiceState.h"

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"

namespace Testing {

bool WaitForServiceState(SC_HANDLE service, DWORD state, SERVICE_STATUS& status, DWORD limitMs)
{
    if (PollServiceState(service, state, status, limitMs))
        return true;
    // A state of 0 is PollServiceState's mark for a failed status query, since no service state
    // has that value.
    if (status.dwCurrentState == 0)
        ADD_FAILURE() << "QueryServiceStatus failed: " << GetLastError();
    else
        ADD_FAILURE() << "state " << status.dwCurrentState << " after " << limitMs << " ms, not " << state;
    return false;
}

bool PollServiceState(SC_HANDLE service, DWORD state, SERVICE_STATUS& status, DWORD limitMs)
{
    Core::ManualResetEvent never(false);
    const DWORD start = GetTickCount();
    for (;;) {
        if (!QueryServiceStatus(service, &status)) {
            status.dwCurrentState = 0;
            return false;
        }
        if (status.dwCurrentState == state)
            return true;
        // Unsigned subtraction stays correct when the tick count wraps between the two reads.
        if (GetTickCount() - start >= limitMs)
            return false;
        // The event is never set, so this is a 20 ms sleep between queries.
        never.WaitOne(20);
    }
}

}  // namespace Testing
