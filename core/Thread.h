#ifndef CORE_THREAD_H
#define CORE_THREAD_H

#include <cstdint>

#include "core/Mutex.h"
#include "core/Noncopyable.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Core {

// One worker thread that runs the derived class's Run. Start makes the thread, Stop sets the
// quit event that Run watches and, when asked to wait, joins the thread for at most the join
// time-out and terminates it after that (exit code 1), telling the owner (OnTerminated_). The
// terminate is the last resort: a thread terminated while it holds a lock (the heap's, the
// loader's, one of ours) leaves it held, so Run ends within the time-out. A derived class
// stops the thread in its own destructor: the base destructor's Stop comes too late for a Run
// that still uses the derived part. Start, Stop and IsRunning may be called from any thread.
class Thread : private Noncopyable
{
public:
    static constexpr int32_t DefaultJoinTimeout = 5000;  // ms
    static constexpr DWORD TerminatedExitCode = 1;

    // joinTimeout: how long Stop(true) waits for Run to return, in ms.
    explicit Thread(int32_t joinTimeout = DefaultJoinTimeout);
    virtual ~Thread();

    // 0 while a thread runs; otherwise resets the quit event and starts a new thread:
    // 1 when it was made, 0 when CreateThread failed.
    virtual int Start();
    // Always 1. Without a thread, nothing. Otherwise sets the quit event; with wait, joins the
    // thread for at most the join time-out, terminates it when it did not end, and closes it.
    virtual int Stop(bool wait);
    // A thread was started and has not ended.
    bool IsRunning() const;

protected:
    // Runs on the new thread; its result is the thread's exit code. Ends soon after the quit
    // event is set.
    virtual uint32_t Run() = 0;
    // Manual reset; set by Stop, reset by Start. Owned by the thread object.
    HANDLE QuitEvent() const { return quitEvent.Get(); }
    int32_t JoinTimeout() const { return joinTimeout; }
    // Runs on the thread that called Stop(true), after Stop's lock is released, once the thread
    // was terminated for not ending within the join time-out: the owner leaves its record of
    // it here. Not from the base destructor's Stop (the derived part is gone by then). The
    // default does nothing.
    virtual void OnTerminated_();

private:
    static DWORD WINAPI ThreadProc(void* parameter);

    const int32_t joinTimeout;
    Win32::ScopedHandle quitEvent;  // made by the constructor (empty if that failed: Start then fails)
    // Serialises Start and Stop around the handle; never held while Run runs.
    mutable Mutex mutex;
    // Guarded by mutex.
    Win32::ScopedHandle thread;  // empty while no thread was started or after Stop(true)
    DWORD threadId;
};

}  // namespace Core

#endif  // CORE_THREAD_H
