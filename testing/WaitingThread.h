#ifndef TESTING_WAITINGTHREAD_H
#define TESTING_WAITINGTHREAD_H

#include "core/win32/Windows.h"

#include "core/EventWaitHandle.h"
#include "core/ManualResetEvent.h"

namespace Testing {

// A thread that calls event.WaitOne(10000) and sets Released() when that wait succeeds,
// so a test sees from outside which waiters a Set let through. The destructor waits up to
// 20 s for the thread, so declare the event first: it must outlive the waiter, and an
// assertion that returns early still leaves no thread behind.
class WaitingThread
{
public:
    explicit WaitingThread(Core::EventWaitHandle& event)
        : event(event), released(false), thread(CreateThread(nullptr, 0, Run, this, 0, nullptr))
    {
    }
    ~WaitingThread()
    {
        if (thread) {
            WaitForSingleObject(thread, 20000);
            CloseHandle(thread);
        }
    }
    WaitingThread(const WaitingThread&) = delete;
    WaitingThread& operator=(const WaitingThread&) = delete;

    // False when CreateThread failed.
    bool Started() const { return thread != nullptr; }
    Core::ManualResetEvent& Released() { return released; }

private:
    // Runs on the new thread; this outlives it (see the destructor).
    static DWORD WINAPI Run(void* parameter)
    {
        auto* self = static_cast<WaitingThread*>(parameter);
        if (self->event.WaitOne(10000))
            self->released.Set();
        return 0;
    }

    Core::EventWaitHandle& event;     // weak: outlives the thread
    Core::ManualResetEvent released;  // set by the thread
    HANDLE thread;                    // owned; null when CreateThread failed
};

}  // namespace Testing

#endif  // TESTING_WAITINGTHREAD_H
