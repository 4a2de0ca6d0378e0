#include "core/Thread.h"

#include "core/MutexLock.h"

namespace Core {

Thread::Thread(int32_t joinTimeout)
    : joinTimeout(joinTimeout), quitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), threadId(0)
{
}

Thread::~Thread()
{
    Stop(true);
}

int Thread::Start()
{
    MutexLock guard(mutex);
    if (thread.IsValid()) {
        if (WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT)
            return 0;
        // The last thread ended without a Stop(true): its handle goes before a new one comes.
        thread.Reset();
    }
    if (!quitEvent.IsValid())
        return 0;
    ResetEvent(quitEvent.Get());
    thread.Reset(CreateThread(nullptr, 0, ThreadProc, this, 0, &threadId));
    return thread.IsValid() ? 1 : 0;
}

int Thread::Stop(bool wait)
{
    bool terminated = false;
    {
        MutexLock guard(mutex);
        if (!thread.IsValid())
            return 1;
        SetEvent(quitEvent.Get());
        if (!wait)
            return 1;
        if (WaitForSingleObject(thread.Get(), static_cast<DWORD>(joinTimeout)) == WAIT_TIMEOUT) {
            // Termination is asynchronous: the thread is gone only once its handle is signalled.
            // Told even when the terminate failed: the thread is then left running.
            terminated = true;
            if (TerminateThread(thread.Get(), TerminatedExitCode))
                WaitForSingleObject(thread.Get(), static_cast<DWORD>(joinTimeout));
        }
        thread.Reset();
    }
    // Outside the lock: the owner's record may take locks of its own.
    if (terminated)
        OnTerminated_();
    return 1;
}

void Thread::OnTerminated_() {}

bool Thread::IsRunning() const
{
    MutexLock guard(mutex);
    return thread.IsValid() && WaitForSingleObject(thread.Get(), 0) == WAIT_TIMEOUT;
}

DWORD WINAPI Thread::ThreadProc(void* parameter)
{
    return static_cast<Thread*>(parameter)->Run();
}

}  // namespace Core
