#ifndef PROTOCOL_DISPOSEMANAGER_H
#define PROTOCOL_DISPOSEMANAGER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Collection.h"
#include "core/IDisposable.h"
#include "core/ManualResetEvent.h"
#include "core/Mutex.h"
#include "core/Queue.h"
#include "core/win32/Windows.h"

namespace Tollbeck {

// Ends per-connection objects on a thread of its own, so that an object can ask for its
// end from inside its own callback. The pipe server hands each new connection to Add; the
// connection later asks for its end with Dispose(this); the manager's thread (started by
// the first Add) then calls the object's Dispose and deletes it, one object at a time, in
// the order the objects reached the queue, outside the manager's lock. DisposeAll, run
// when the server stops, ends every object still held and stops the thread; with a crowd to
// end it adds a few threads that end objects beside it (so a stop does not wait on each
// object in turn), each taking them in queue order.
//
// Add and Dispose run on any thread (thread-pool callbacks); they only take `lock` and
// never call into an object. Objects handed to Add belong to the manager from then on.
class DisposeManager
{
public:
    static const uint32_t DefaultWaitMilliseconds = 10000;
    // DisposeAll adds one thread for each ObjectsPerHelperThread objects it queues, at most
    // MaximumHelperThreads: ending a connection is mostly system calls, which threads overlap
    // up to about one per processor (20,000 idle connections on 8 processors: 8.0-9.5 s on
    // one thread, 3.0-3.3 s on four, 2.7-3.3 s on eight, 2.5-4.4 s on sixteen).
    static const int32_t ObjectsPerHelperThread = 64;
    static const int32_t MaximumHelperThreads = 7;
    // DisposeAll gives up waiting for the objects after this many waits of waitMilliseconds
    // in a row in which none of them ended.
    static const int StalledWaitsBeforeGivingUp = 2;

    // waitMilliseconds bounds DisposeAll's waits: each wait for the objects to end (see
    // StalledWaitsBeforeGivingUp), and the wait for its threads to stop.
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

    // Queues every object still held, waits until the threads have disposed of and deleted
    // them all, then stops the threads. Blocks: after each waitMilliseconds without an end
    // it names the objects that hang (OnHang_) and waits again, until StalledWaitsBeforeGivingUp
    // waits in a row passed without any object ended; then it gives up on what is left
    // (those objects are never deleted). A thread that does not stop within waitMilliseconds
    // is terminated (OnThreadTerminated_), the last resort. Runs once; later calls return at
    // once. Never call it from an object's Dispose or destructor (a thread would wait for
    // itself).
    virtual void DisposeAll();

    // Waits until every object added so far has been disposed of and deleted, for at most
    // milliseconds; false when some are still live or queued then.
    bool WaitUntilAllEnded(DWORD milliseconds) const;

    // Objects added and not yet deleted: held, queued, or being ended at this moment.
    int32_t LiveCount() const;

protected:
    // DisposeAll has waited waitMilliseconds more without an end; object is one being ended
    // at this moment (called once for each; once with null when none is). Prints the hang
    // line. On DisposeAll's thread, without the lock; DisposeAll from a destructor calls this
    // class's own.
    virtual void OnHang_(Core::IDisposable* object);
    // DisposeAll terminated a thread that did not stop in time, after the line
    // "WARNING: Terminating thread"; object is the one it was ending (null: none). A thread
    // terminated this way may leave a lock or the heap held, so an owner records it where it
    // keeps its errors. On DisposeAll's thread, without the lock; DisposeAll from a destructor
    // calls this class's own, which does nothing more.
    virtual void OnThreadTerminated_(Core::IDisposable* object);

private:
    struct Worker;

    static DWORD WINAPI ThreadProc(void* parameter);
    // Runs on each of the manager's threads: takes objects from the queue and ends them,
    // until stopEvent. Survives an object whose Dispose or destructor throws.
    DWORD DisposeThread_(Worker& worker);
    // Dispose and delete one object; catches whatever they throw. On one of the threads.
    void End(Core::IDisposable* object);
    // The next queued object for worker, now its `ending`; null when the queue is empty or
    // the threads are stopping.
    Core::IDisposable* Take(Worker& worker);
    // Appends object to the queue. Caller holds lock.
    void Enqueue(Core::IDisposable* object);
    // A new thread for the queue, kept in `workers`; false when it cannot be started.
    // Caller holds lock.
    bool StartWorker();
    // Stops every thread, terminating those that do not stop in time. Called by DisposeAll
    // once nothing can start a thread any more.
    void StopWorkers();

    // 0 until DisposeAll begins; set 0 -> 1 once, by compare-exchange under `lock` (read
    // by Add under `lock` too).
    volatile LONG disposing;
    Core::ManualResetEvent stopEvent;
    // Taken by Add, Dispose, DisposeAll, LiveCount and the threads, never while calling an
    // object. Re-entrant: DisposeAll calls Dispose while holding it.
    mutable Core::Mutex lock;
    // Guarded by lock.
    Core::Collection<Core::IDisposable*> objects;
    Core::Queue<Core::IDisposable*> disposeQueue;
    // The threads: the first is started by the first Add, the helpers by DisposeAll; none
    // after DisposeAll.
    std::vector<std::unique_ptr<Worker>> workers;
    // Set before stopEvent: the threads take nothing more from the queue.
    bool stopping;
    // Objects taken from the queue and not yet deleted, and objects deleted so far.
    int32_t endingCount;
    uint64_t endedCount;
    // Transitions guarded by lock: set while the threads have work.
    Core::ManualResetEvent queueNotEmptyEvent;
    // Set while `objects` is empty.
    Core::ManualResetEvent objectsEmptyEvent;
    // Set while the queue is empty and no object is being ended, i.e. after the last queued
    // object was deleted.
    Core::ManualResetEvent queueEmptyEvent;
    const uint32_t waitMilliseconds;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_DISPOSEMANAGER_H
