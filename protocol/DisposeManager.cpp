#include "protocol/DisposeManager.h"

#include <cstdio>
#include <new>

#include "core/MutexLock.h"
#include "core/win32/ScopedHandle.h"

namespace Tollbeck {

// One of the manager's threads and the object it is ending.
struct DisposeManager::Worker
{
    DisposeManager* manager;  // not owned: the worker's owner
    Core::Win32::ScopedHandle thread;
    // Guarded by the manager's lock: the object this thread is ending, else null.
    Core::IDisposable* ending;
};

DisposeManager::DisposeManager(uint32_t waitMilliseconds)
    : disposing(0), stopEvent(false), stopping(false), endingCount(0), endedCount(0),
      queueNotEmptyEvent(false), objectsEmptyEvent(true), queueEmptyEvent(true),
      waitMilliseconds(waitMilliseconds)
{
}

DisposeManager::~DisposeManager()
{
    DisposeAll();
    // The containers free their nodes; every object was ended by DisposeAll (or, after it
    // gave up or terminated a thread, is left alone: deleting it here could run into the
    // state it hung on).
}

bool DisposeManager::Add(Core::IDisposable* object)
{
    Core::MutexLock guard(lock);
    // After DisposeAll began nobody would end the object: the caller keeps it.
    if (disposing != 0)
        return false;
    if (workers.empty() && !StartWorker())
        return false;
    objectsEmptyEvent.Reset();
    objects.Add(object);
    return true;
}

bool DisposeManager::StartWorker()
{
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker{this, Core::Win32::ScopedHandle(), nullptr});
    if (!worker)
        return false;
    worker->thread.Reset(CreateThread(nullptr, 0, ThreadProc, worker.get(), 0, nullptr));
    if (!worker->thread.IsValid()) {
        printf("DisposeManager::Add() CreateThread failed (%lu)\r\n", GetLastError());
        return false;
    }
    workers.push_back(std::move(worker));
    return true;
}

void DisposeManager::Dispose(Core::IDisposable* object)
{
    Core::MutexLock guard(lock);
    if (!objects.Remove(object))
        return;
    Enqueue(object);
    if (objects.Count() == 0)
        objectsEmptyEvent.Set();
}

void DisposeManager::Enqueue(Core::IDisposable* object)
{
    // A queue that holds objects already has its events so (an event call is a round trip to
    // the system's server under Wine, and a stop queues every connection).
    if (disposeQueue.Count() == 0) {
        queueEmptyEvent.Reset();
        queueNotEmptyEvent.Set();
    }
    disposeQueue.Enqueue(object);
}

void DisposeManager::DisposeAll()
{
    {
        Core::MutexLock guard(lock);
        if (InterlockedCompareExchange(&disposing, 1, 0) != 0)
            return;
        printf("DisposeManager() disposing objects (collection=%d, queue=%d)...\r\n", objects.Count(),
               disposeQueue.Count());
        // Every live object moves to the queue, in the order of Add.
        for (Core::Collection<Core::IDisposable*>::Node* node = objects.head; node != nullptr;
             node = node->next)
            Enqueue(node->value);
        objects.Clear();
        objectsEmptyEvent.Set();
        // A crowd is ended by several threads at once; a thread that cannot start leaves the
        // work to the others.
        if (!workers.empty()) {
            int32_t helpers = disposeQueue.Count() / ObjectsPerHelperThread;
            if (helpers > MaximumHelperThreads)
                helpers = MaximumHelperThreads;
            for (int32_t i = 0; i < helpers && StartWorker(); ++i) {
            }
        }
    }
    printf("DisposeManager() waiting...\r\n");

    HANDLE bothEmpty[2] = {objectsEmptyEvent.Handle(), queueEmptyEvent.Handle()};
    uint64_t endedBefore;
    {
        Core::MutexLock guard(lock);
        endedBefore = endedCount;
    }
    int stalledWaits = 0;
    for (bool waiting = true; waiting;) {
        DWORD result = WaitForMultipleObjects(2, bothEmpty, TRUE, waitMilliseconds);
        switch (result) {
        case WAIT_OBJECT_0:
        case WAIT_OBJECT_0 + 1:
            waiting = false;
            break;
        case WAIT_TIMEOUT: {
            std::vector<Core::IDisposable*> hanging;
            uint64_t ended;
            {
                Core::MutexLock guard(lock);
                for (const std::unique_ptr<Worker>& worker : workers) {
                    if (worker->ending != nullptr)
                        hanging.push_back(worker->ending);
                }
                ended = endedCount;
            }
            if (hanging.empty())
                hanging.push_back(nullptr);
            for (Core::IDisposable* object : hanging)
                OnHang_(object);
            stalledWaits = ended == endedBefore ? stalledWaits + 1 : 0;
            endedBefore = ended;
            if (stalledWaits >= StalledWaitsBeforeGivingUp) {
                // Past every bound an object's end has: what is left is never ended, and a
                // thread stuck in it is terminated below.
                printf("DisposeManager() giving up on %d objects\r\n", LiveCount());
                waiting = false;
            }
            break;
        }
        default:
            // Waiting again would spin for ever on a handle that cannot be waited on.
            printf("DisposeManager() wait failed (%lu)\r\n", GetLastError());
            waiting = false;
            break;
        }
    }
    printf("DisposeManager() wait over\r\n");
    StopWorkers();
}

void DisposeManager::StopWorkers()
{
    // Add cannot start a thread any more (disposing is 1), nor can DisposeAll again: the
    // list is stable.
    if (workers.empty())
        return;
    std::vector<HANDLE> threads;
    for (const std::unique_ptr<Worker>& worker : workers)
        threads.push_back(worker->thread.Get());
    {
        Core::MutexLock guard(lock);
        stopping = true;
    }
    stopEvent.Set();
    // At most 1 + MaximumHelperThreads handles: within what one wait takes.
    const DWORD stopped =
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, waitMilliseconds);
    if (stopped != WAIT_OBJECT_0) {
        for (const std::unique_ptr<Worker>& worker : workers) {
            if (WaitForSingleObject(worker->thread.Get(), 0) == WAIT_OBJECT_0)
                continue;
            Core::IDisposable* object;
            {
                Core::MutexLock guard(lock);
                object = worker->ending;
            }
            // Last resort: the thread may die holding the heap or our lock.
            printf("WARNING: Terminating thread\r\n");
            TerminateThread(worker->thread.Get(), 0xFFFFFFFF);
            OnThreadTerminated_(object);
        }
    }
    workers.clear();
}

void DisposeManager::OnHang_(Core::IDisposable* object)
{
    // The one line of this class without "\r": kept as the log readers know it.
    printf("DisposeManager() %p hangs!\n", static_cast<void*>(object));
}

void DisposeManager::OnThreadTerminated_(Core::IDisposable* object) {}

int32_t DisposeManager::LiveCount() const
{
    Core::MutexLock guard(lock);
    return objects.Count() + disposeQueue.Count() + endingCount;
}

bool DisposeManager::WaitUntilAllEnded(DWORD milliseconds) const
{
    HANDLE bothEmpty[2] = {objectsEmptyEvent.Handle(), queueEmptyEvent.Handle()};
    return WaitForMultipleObjects(2, bothEmpty, TRUE, milliseconds) == WAIT_OBJECT_0;
}

DWORD WINAPI DisposeManager::ThreadProc(void* parameter)
{
    Worker* worker = static_cast<Worker*>(parameter);
    return worker->manager->DisposeThread_(*worker);
}

DWORD DisposeManager::DisposeThread_(Worker& worker)
{
    HANDLE events[2] = {stopEvent.Handle(), queueNotEmptyEvent.Handle()};
    for (;;) {
        DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        switch (result) {
        case WAIT_OBJECT_0:
            printf("DisposeManager::DisposeThread_() stopped\r\n");
            return 0;
        case WAIT_OBJECT_0 + 1:
            // Takes objects until the queue is empty, with no wait between two.
            while (Core::IDisposable* object = Take(worker)) {
                End(object);
                Core::MutexLock guard(lock);
                worker.ending = nullptr;
                --endingCount;
                ++endedCount;
                if (disposeQueue.Count() == 0 && endingCount == 0)
                    queueEmptyEvent.Set();
            }
            break;
        default:
            // A failed wait would fail again at once: leave rather than spin.
            printf("DisposeManager::DisposeThread_() wait failed (%lu)\r\n", GetLastError());
            return 1;
        }
    }
}

Core::IDisposable* DisposeManager::Take(Worker& worker)
{
    Core::MutexLock guard(lock);
    // Once DisposeAll gives up, what is still queued stays there.
    if (stopping)
        return nullptr;
    Core::IDisposable* object = nullptr;
    // Counted with the dequeue, so LiveCount never misses the object in between.
    if (disposeQueue.Dequeue(object)) {
        worker.ending = object;
        ++endingCount;
        return object;
    }
    queueNotEmptyEvent.Reset();
    if (endingCount == 0)
        queueEmptyEvent.Set();
    return nullptr;
}

void DisposeManager::End(Core::IDisposable* object)
{
    // The worker's `ending` (set when the object was taken from the queue) stays set through
    // the destructor too, so a hang there is named as well.
    try {
        object->Dispose();
    } catch (...) {
        // Nothing above this thread could catch it; the object is still deleted below.
        printf("DisposeManager::DisposeThread_() Dispose of %p threw\r\n", static_cast<void*>(object));
    }
    try {
        delete object;
    } catch (...) {
        printf("DisposeManager::DisposeThread_() delete of %p threw\r\n", static_cast<void*>(object));
    }
}

}  // namespace Tollbeck
