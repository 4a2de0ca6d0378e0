#include "protocol/DisposeManager.h"

#include <cstdio>

#include "core/MutexLock.h"

namespace Tollbeck {

DisposeManager::DisposeManager(uint32_t waitMilliseconds)
    : disposing(0), stopEvent(false), queueNotEmptyEvent(false), objectsEmptyEvent(true),
      queueEmptyEvent(true), current(nullptr), waitMilliseconds(waitMilliseconds)
{
}

DisposeManager::~DisposeManager()
{
    DisposeAll();
    // The containers free their nodes; every object was ended by DisposeAll (or, after a
    // terminated thread, is left alone: deleting it here could run into the state it hung on).
}

bool DisposeManager::Add(Core::IDisposable* object)
{
    Core::MutexLock guard(lock);
    // After DisposeAll began nobody would end the object: the caller keeps it.
    if (disposing != 0)
        return false;
    if (!thread.IsValid()) {
        thread.Reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
        if (!thread.IsValid()) {
            printf("DisposeManager::Add() CreateThread failed (%lu)\r\n", GetLastError());
            return false;
        }
    }
    objectsEmptyEvent.Reset();
    objects.Add(object);
    return true;
}

void DisposeManager::Dispose(Core::IDisposable* object)
{
    Core::MutexLock guard(lock);
    if (!objects.Remove(object))
        return;
    queueEmptyEvent.Reset();
    disposeQueue.Enqueue(object);
    queueNotEmptyEvent.Set();
    if (objects.Count() == 0)
        objectsEmptyEvent.Set();
}

void DisposeManager::DisposeAll()
{
    {
        Core::MutexLock guard(lock);
        if (InterlockedCompareExchange(&disposing, 1, 0) != 0)
            return;
        printf("DisposeManager() disposing objects (collection=%d, queue=%d)...\r\n", objects.Count(),
               disposeQueue.Count());
        // Dispose unlinks the node it is given, so step on before the call.
        for (Core::Collection<Core::IDisposable*>::Node* node = objects.head; node != nullptr;) {
            Core::Collection<Core::IDisposable*>::Node* next = node->next;
            Dispose(node->value);
            node = next;
        }
    }
    printf("DisposeManager() waiting...\r\n");

    HANDLE bothEmpty[2] = {objectsEmptyEvent.Handle(), queueEmptyEvent.Handle()};
    for (bool waiting = true; waiting;) {
        DWORD result = WaitForMultipleObjects(2, bothEmpty, TRUE, waitMilliseconds);
        switch (result) {
        case WAIT_OBJECT_0:
        case WAIT_OBJECT_0 + 1:
            waiting = false;
            break;
        case WAIT_TIMEOUT:
            OnHang_(current);
            break;
        default:
            // Waiting again would spin for ever on a handle that cannot be waited on.
            printf("DisposeManager() wait failed (%lu)\r\n", GetLastError());
            waiting = false;
            break;
        }
    }
    printf("DisposeManager() wait over\r\n");

    // Add cannot start a thread any more (disposing is 1), so `thread` is stable here.
    if (!thread.IsValid())
        return;
    if (SignalObjectAndWait(stopEvent.Handle(), thread.Get(), waitMilliseconds, FALSE) != WAIT_OBJECT_0) {
        // Last resort: the thread may die holding the heap or our lock.
        printf("WARNING: Terminating thread\r\n");
        TerminateThread(thread.Get(), 0xFFFFFFFF);
    }
    thread.Reset();
}

void DisposeManager::OnHang_(Core::IDisposable* object)
{
    // The one line of this class without "\r": kept as the log readers know it.
    printf("DisposeManager() %p hangs!\n", static_cast<void*>(object));
}

int32_t DisposeManager::LiveCount() const
{
    Core::MutexLock guard(lock);
    return objects.Count() + disposeQueue.Count() + (current != nullptr ? 1 : 0);
}

bool DisposeManager::WaitUntilAllEnded(DWORD milliseconds) const
{
    HANDLE bothEmpty[2] = {objectsEmptyEvent.Handle(), queueEmptyEvent.Handle()};
    return WaitForMultipleObjects(2, bothEmpty, TRUE, milliseconds) == WAIT_OBJECT_0;
}

DWORD WINAPI DisposeManager::ThreadProc(void* parameter)
{
    return static_cast<DisposeManager*>(parameter)->DisposeThread_();
}

DWORD DisposeManager::DisposeThread_()
{
    HANDLE events[2] = {stopEvent.Handle(), queueNotEmptyEvent.Handle()};
    for (;;) {
        DWORD result = WaitForMultipleObjects(2, events, FALSE, INFINITE);
        switch (result) {
        case WAIT_OBJECT_0:
            printf("DisposeManager::DisposeThread_() stopped\r\n");
            return 0;
        case WAIT_OBJECT_0 + 1: {
            Core::IDisposable* object = nullptr;
            bool taken;
            {
                Core::MutexLock guard(lock);
                taken = disposeQueue.Dequeue(object);
                // Set with the dequeue, so LiveCount never misses the object in between.
                if (taken) {
                    current = object;
                } else {
                    queueEmptyEvent.Set();
                    queueNotEmptyEvent.Reset();
                }
            }
            if (taken)
                End(object);
            break;
        }
        default:
            // A failed wait would fail again at once: leave rather than spin.
            printf("DisposeManager::DisposeThread_() wait failed (%lu)\r\n", GetLastError());
            return 1;
        }
    }
}

void DisposeManager::End(Core::IDisposable* object)
{
    // `current` (set when the object was taken from the queue) stays set through the
    // destructor too, so a hang there is named as well.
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
    Core::MutexLock guard(lock);
    current = nullptr;
}

}  // namespace Tollbeck
