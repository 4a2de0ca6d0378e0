#ifndef UPDATER_BOUNDEDOPEN_H
#define UPDATER_BOUNDEDOPEN_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Updater {

// Opens a file that another user may hold (an oplock whose break is never acknowledged, a
// slow device) without waiting on that user for longer than a bound. The open runs on a
// thread of its own; the caller waits for it, for the bound, and for the quit event. When
// the bound or the quit event comes first the open is cancelled (CancelSynchronousIo), given
// a short moment to end, and then left to its thread, which closes whatever it opens later.
// Such threads are few: while MostThreads opening threads are alive (given up or not),
// further opens are refused at once. Static only; any thread.
class BoundedOpen
{
public:
    BoundedOpen() = delete;

    // CreateFileA's shape, for tests to stand in an open that waits.
    typedef HANDLE(WINAPI* OpenFunction)(LPCSTR path, DWORD access, DWORD share,
                                         LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                         HANDLE model);

    // ms a cancelled open is given to end with its own error.
    static constexpr uint32_t CancelGrace = 1000;
    // Opening threads alive at once, at most. Three threads open through here, one open at a
    // time each (the worker, the installing thread, the leftover removal): 8 leaves them
    // room beside five opens given up. A holder that keeps more from ending is stalling us
    // on purpose; more threads would only let it grow the process.
    static constexpr uint32_t MostThreads = 8;
    // The error of an open refused because MostThreads opening threads are alive.
    static constexpr uint32_t ThreadsHeldError = ERROR_MAX_THRDS_REACHED;

    // The file at path opened OPEN_EXISTING with access, share and flags; empty when it was
    // not, with error set: the open's own error (ERROR_OPERATION_ABORTED when the cancel
    // ended it), WAIT_TIMEOUT when it was still waiting after timeout ms, ERROR_SERVICE_NOT_ACTIVE
    // when quitEvent (not owned; null: none) was set first (then no open begins),
    // ThreadsHeldError when MostThreads opens are under way or given up. Blocks for at most
    // timeout ms plus CancelGrace, and never past the quit event. open null: CreateFileA.
    static Core::Win32::ScopedHandle Open(const Core::String& path, DWORD access, DWORD share, DWORD flags,
                                          uint32_t timeout, HANDLE quitEvent, uint32_t& error,
                                          OpenFunction open = nullptr);
    // True for the errors of an open given up or refused for the time it takes (WAIT_TIMEOUT,
    // ERROR_OPERATION_ABORTED, ThreadsHeldError) or for the stop (ERROR_SERVICE_NOT_ACTIVE):
    // a caller with more to open stops there.
    static bool IsGivenUp(uint32_t error);
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_BOUNDEDOPEN_H
