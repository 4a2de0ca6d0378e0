#include "core/EventWaitHandle.h"

#include "core/win32/ScopedHandle.h"

namespace Core {

namespace {

// The wait without a waitable timer, when none can be made.
bool PlainTimedWait(HANDLE event, DWORD milliseconds)
{
    return WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace

EventWaitHandle::EventWaitHandle(HANDLE event) : WaitHandle(event) {}

EventWaitHandle::~EventWaitHandle()
{
    if (handle != nullptr)
        CloseHandle(handle);
}

bool EventWaitHandle::WaitOne(int32_t milliseconds)
{
    const DWORD timeout = static_cast<DWORD>(milliseconds);
    if (timeout == 0)
        return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;

    if (timeout == INFINITE) {
        // Alertable so that APCs queued to this thread run; each WAIT_IO_COMPLETION means
        // one APC ran, so the loop cannot spin. Anything but success or an APC ends it.
        for (;;) {
            switch (WaitForSingleObjectEx(handle, INFINITE, TRUE)) {
            case WAIT_OBJECT_0:
                return true;
            case WAIT_IO_COMPLETION:
                continue;
            default:
                return false;
            }
        }
    }

    const Win32::ScopedHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = -static_cast<LONGLONG>(timeout) * 10000;  // relative, 100-ns units
    if (!timer.IsValid() || !SetWaitableTimer(timer.Get(), &dueTime, 0, nullptr, nullptr, FALSE))
        return PlainTimedWait(handle, timeout);
    // The timer comes first, so when both are signalled the time-out wins.
    HANDLE handles[2] = {timer.Get(), handle};
    return WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1;
}

bool EventWaitHandle::WaitOne()
{
    return WaitOne(-1);
}

bool EventWaitHandle::Set()
{
    return SetEvent(handle) != FALSE;
}

bool EventWaitHandle::Reset()
{
    return ResetEvent(handle) != FALSE;
}

}  // namespace Core
