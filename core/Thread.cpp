#include "core/Thread.h"

#include "core/MutexLock.h"

namespace Core {

Thread::Thread(int32_t joinTimeout)
    : joinTimeout(joinTimeout), quitEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread(nullptr),
      threadId(0)
{
}

Thread::~Thread()
{
    Stop(true);
    if (quitEvent != nullptr)
        CloseHandle(quitEvent);
}

int Thread::Start()
{
    MutexLock guard(mutex);
    if (thread != nullptr) {
        if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT)
            return 0;
        // The last thread ended without a Stop(true): its handle goes before a new one comes.
        CloseHandle(thread);
        thread = nullptr;
    }
    if (quitEvent == nullptr)
        return 0;
    ResetEvent(quitEvent);
    thread = CreateThread(nullptr, 0, ThreadProc, this, 0, &threadId);
    return thread != nullptr ? 1 : 0;
}

int Thread::Stop(bool wait)
{
    MutexLock guard(mutex);
    if (thread == nullptr)
        return 1;
    SetEvent(quitEvent);
    if (!wait)
        return 1;
    if (WaitForSingleObject(thread, static_cast<DWORD>(joinTimeout)) == WAIT_TIMEOUT) {
        // Termination is asynchronous: the thread is gone only once its handle is signalled.
        if (TerminateThread(thread, TerminatedExitCode))
            WaitForSingleObject(thread, static_cast<DWORD>(joinTimeout));
    }
    CloseHandle(thread);
    thread = nullptr;
    return 1;
}

bool Thread::IsRunning() const
{
    MutexLock guard(mutex);
    return thread != nullptr && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
}

DWORD WINAPI Thread::ThreadProc(void* parameter)
{
    return static_cast<Thread*>(parameter)->Run();
}

}  // namespace Core
