#ifndef PROTOCOL_DISPOSEMANAGER_H
#define PROTOCOL_DISPOSEMANAGER_H

#include <cstdint>

#include "core/Collection.h"
#include "core/IDisposable.h"
#include "core/ManualResetEvent.h"
#include "core/Mutex.h"
#include "core/Queue.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Tollbeck {

// Ends per-connection objects on a thread of its own, so that an object can ask for its
// end from inside its own callback. The pipe server hands each new connection to Add; the
// connection later asks for its end with Dispose(this); the manager's thread (started by
// the first Add) then calls the object's Dispose and deletes it, one object at a time, in
// the order the objects reached the queue, outside the manager's lock. DisposeAll, run
// when the server stops, ends every object still held and stops the thread.
//
// Add and Dispose run on any thread (thread-pool callbacks); they only take `lock` and
// never call into an object. Objects handed to Add belong to the manager from then on.
class DisposeManager
{
public:
    static const uint32_t DefaultWaitMilliseconds = 10000;

    // waitMilliseconds bounds each of DisposeAll's two waits (for the objects, for the thread).
    explicit DisposeManager(uint32_t waitMilliseconds = DefaultWaitMilliseconds);
    // Runs DisposeAll (so it may block as DisposeAll does), then frees the containers;
    // never deletes an object a second time.
    virtual ~DisposeManager();
    DisposeManager(const DisposeManager&) = delete;
    DisposeManager& operator=(const DisposeManager&) = delete;

    // Takes ownership of object and starts the thread if there is none yet. Answers false,
    // leaving the object with the caller to dispose of, once DisposeAll has begun or when
    // the thread cannot be started.
    bool Add(Core::IDisposable* object);

    // Queues object for the thread; a pointer not held (never added, already queued) is
    // ignored. Does not touch the object, so an object may pass itself from its own callback.
    virtual void Dispose(Core::IDisposable* object);

    // Queues every object still held, waits until the thread has disposed of and deleted
    // them all, then stops the thread. Blocks: after each waitMilliseconds without an end
    // it prints which object hangs and goes on waiting. Runs once; later calls return at once.
    // Never call it from an object's Dispose or destructor (the thread would wait for itself).
    virtual void DisposeAll();

    // Waits until every object added so far has been disposed of and deleted, for at most
    // milliseconds; false when some are still live or queued then.
    bool WaitUntilAllEnded(DWORD milliseconds) const;

    // Objects added and not yet deleted: held, queued, or being ended at this moment.
    int32_t LiveCount() const;

protected:
    // DisposeAll has waited waitMilliseconds more without an end; object is the one being
    // ended at this moment (null between two). Prints the hang line. On DisposeAll's thread,
    // without the lock; DisposeAll from a destructor calls this class's own.
    virtual void OnHang_(Core::IDisposable* object);

private:
    static DWORD WINAPI ThreadProc(void* parameter);
    // Runs on the manager's own thread: takes objects from the queue and ends them,
    // until stopEvent. Survives an object whose Dispose or destructor throws.
    DWORD DisposeThread_();
    // Dispose and delete one object; catches whatever they throw. On the manager's thread.
    void End(Core::IDisposable* object);

    // 0 until DisposeAll begins; set 0 -> 1 once, by compare-exchange under `lock` (read
    // by Add under `lock` too).
    volatile LONG disposing;
    // The dispose thread: empty until the first Add and again after DisposeAll.
    Core::Win32::ScopedHandle thread;
    Core::ManualResetEvent stopEvent;
    // Taken by Add, Dispose, DisposeAll, LiveCount and the thread, never while calling an
    // object. Re-entrant: DisposeAll calls Dispose while holding it.
    mutable Core::Mutex lock;
    // Guarded by lock.
    Core::Collection<Core::IDisposable*> objects;
    Core::Queue<Core::IDisposable*> disposeQueue;
    // Transitions guarded by lock: set while the thread has work.
    Core::ManualResetEvent queueNotEmptyEvent;
    // Set while `objects` is empty.
    Core::ManualResetEvent objectsEmptyEvent;
    // Set once the thread has found the queue empty, i.e. after the last object was deleted.
    Core::ManualResetEvent queueEmptyEvent;
    // The object the thread is ending at this moment, else null. Written by the thread
    // under lock; read without it only for the hang line.
    Core::IDisposable* volatile current;
    const uint32_t waitMilliseconds;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_DISPOSEMANAGER_H
