#ifndef TESTING_PROCESSTHREADCOUNT_H
#define TESTING_PROCESSTHREADCOUNT_H

#include "core/win32/Windows.h"

#include <vector>

namespace Testing {

// The threads of this process at this moment (a Toolhelp snapshot), or -1 when no snapshot
// could be taken.
int ProcessThreadCount();
// The same for another process, seen from outside.
int ProcessThreadCount(DWORD processId);

// Waits until this process has at most `count` threads, looking every 100 ms for at most
// milliseconds; answers whether it came to that. Pool threads leave on their own, with no
// event to wait on, so this looks rather than waits.
bool WaitForThreadCountAtMost(int count, DWORD milliseconds);

// Waits until the thread count of none of the processes has changed for quietMs, looking
// every 250 ms for at most milliseconds; answers whether they came to rest. A thread pool
// lets the threads a busy moment added go on its own, so figures are taken once it is at rest.
bool WaitForSteadyThreadCounts(const std::vector<DWORD>& processIds, DWORD quietMs, DWORD milliseconds);

}  // namespace Testing

#endif  // TESTING_PROCESSTHREADCOUNT_H
