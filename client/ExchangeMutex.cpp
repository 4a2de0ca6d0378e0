#include "client/ExchangeMutex.h"

#include "core/win32/Windows.h"

namespace Tollbeck {

// One thread as the mutexes know it. Shared by the thread (its cache), by every mutex it
// holds and by a thread waking it, each with a reference; the last one closes the handles.
struct ExchangeMutex::Identity
{
    const ThreadCalls* calls;
    DWORD threadId;
    HANDLE thread;  // null when no handle could be made: its liveness is never known
    // The thread's own reference and one per mutex it holds. Interlocked: dropped by the
    // thread at its end, by a mutex it releases, or by a waiter that found it ended.
    volatile LONG references;
    // 1 until the thread's own reference is dropped: by the thread as it ends, or, for a
    // thread that never will (terminated), by the first waiter that finds it ended.
    volatile LONG threadHolds;
    Identity* nextCached;  // the thread's next identity (for other calls); the thread's alone
    // Auto reset, set when a lock is handed to it; null if it could not be made. An event,
    // not a condition variable: a thread ended while it waits leaves nothing of its own in
    // the process's waits, where the next wake would touch it.
    HANDLE wake;
    // Guarded by the guard of the one mutex the thread waits for, while it waits.
    Identity* nextWaiter;  // the waiter that came after it
};

namespace {

using Identity = ExchangeMutex::Identity;

void AddReference(Identity* identity)
{
    InterlockedIncrement(&identity->references);
}

void DropReference(Identity* identity)
{
    if (InterlockedDecrement(&identity->references) != 0)
        return;
    if (identity->thread != nullptr)
        identity->calls->closeThread(identity->thread);
    if (identity->wake != nullptr)
        CloseHandle(identity->wake);
    delete identity;
}

// Waits until a lock is handed to the thread of `self` or CheckInterval passes. Without an
// event, or when the wait on it fails, it only sleeps: the waiter's next look finds the lock.
void Doze(const Identity* self)
{
    if (self->wake == nullptr || WaitForSingleObject(self->wake, ExchangeMutex::CheckInterval) == WAIT_FAILED)
        Sleep(ExchangeMutex::CheckInterval);
}

// Wakes a thread that a lock was handed to, then drops the reference kept for the wake.
void WakeHandedOn(Identity* next)
{
    if (next == nullptr)
        return;
    if (next->wake != nullptr)
        SetEvent(next->wake);
    DropReference(next);
}

// Drops the reference its thread holds, once, whoever comes first: the thread as it ends, or
// a waiter that saw it ended (a terminated thread runs nothing at its end).
void DropThreadReference(Identity* identity)
{
    if (InterlockedExchange(&identity->threadHolds, 0) == 1)
        DropReference(identity);
}

// A thread's identities, one for each call table it used (the system's alone in programs),
// are a list headed in a fiber-local slot, whose callback drops them as the thread ends. A
// slot, unlike a thread_local with a destructor, works the same in every runtime.
void WINAPI DropThreadIdentities_(void* first)
{
    Identity* identity = static_cast<Identity*>(first);
    while (identity != nullptr) {
        Identity* next = identity->nextCached;
        DropThreadReference(identity);
        identity = next;
    }
}

DWORD IdentitySlot()
{
    static const DWORD slot = FlsAlloc(DropThreadIdentities_);
    return slot;
}

// Only when no slot could be had: the identities stay with the process.
thread_local Identity* unslottedIdentities = nullptr;

DWORD SystemCurrentThreadId()
{
    return GetCurrentThreadId();
}

HANDLE SystemOpenCurrentThread()
{
    HANDLE thread = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, SYNCHRONIZE,
                         FALSE, 0))
        return nullptr;
    return thread;
}

ExchangeMutex::Liveness SystemCheckThread(HANDLE thread)
{
    if (thread == nullptr)
        return ExchangeMutex::Liveness::Unknown;
    switch (WaitForSingleObject(thread, 0)) {
    case WAIT_OBJECT_0:
        return ExchangeMutex::Liveness::Ended;
    case WAIT_TIMEOUT:
        return ExchangeMutex::Liveness::Running;
    default:
        return ExchangeMutex::Liveness::Unknown;
    }
}

void SystemCloseThread(HANDLE thread)
{
    CloseHandle(thread);
}

}  // namespace

const ExchangeMutex::ThreadCalls ExchangeMutex::SystemCalls = {SystemCurrentThreadId, SystemOpenCurrentThread,
                                                               SystemCheckThread, SystemCloseThread};

ExchangeMutex::ExchangeMutex() : ExchangeMutex(SystemCalls) {}

ExchangeMutex::ExchangeMutex(const ThreadCalls& calls)
    : calls(calls), guard(SRWLOCK_INIT), holder(nullptr), holdCount(0), firstWaiter(nullptr),
      lastWaiter(nullptr), holderWoke(false), takenFromEnded(false)
{
}

ExchangeMutex::~ExchangeMutex()
{
    if (holder == nullptr)
        return;
    // Only a holder that ended may be left here; its thread will never drop its own reference.
    if (calls.checkThread(holder->thread) == Liveness::Ended)
        DropThreadReference(holder);
    DropReference(holder);
}

ExchangeMutex::Identity* ExchangeMutex::CurrentIdentity(const ThreadCalls& calls)
{
    const DWORD slot = IdentitySlot();
    Identity* first = slot != FLS_OUT_OF_INDEXES ? static_cast<Identity*>(FlsGetValue(slot)) : nullptr;
    if (first == nullptr)
        first = unslottedIdentities;
    for (Identity* identity = first; identity != nullptr; identity = identity->nextCached) {
        if (identity->calls == &calls)
            return identity;
    }
    // Once per thread: from here on an Acquire of this thread makes no kernel call while the
    // lock is free.
    Identity* identity = new Identity{&calls,
                                      calls.currentThreadId(),
                                      calls.openCurrentThread(),
                                      1,
                                      1,
                                      first,
                                      CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                      nullptr};
    if (slot == FLS_OUT_OF_INDEXES || !FlsSetValue(slot, identity))
        unslottedIdentities = identity;
    return identity;
}

ExchangeMutex::Identity* ExchangeMutex::HandOnLocked()
{
    Identity* next = firstWaiter;
    holder = next;
    holdCount = next != nullptr ? 1 : 0;
    holderWoke = false;
    if (next == nullptr)
        return nullptr;
    firstWaiter = next->nextWaiter;
    if (firstWaiter == nullptr)
        lastWaiter = nullptr;
    next->nextWaiter = nullptr;
    AddReference(next);  // the holder's
    AddReference(next);  // the wake's: it may take the lock, use it and end before the wake
    return next;
}

bool ExchangeMutex::Acquire()
{
    Identity* self = CurrentIdentity(calls);
    AcquireSRWLockExclusive(&guard);
    // Ended holders this thread found, linked through nextWaiter; closed outside the guard.
    Identity* ended = nullptr;
    if (holder == nullptr) {
        holder = self;
        holdCount = 1;
        AddReference(self);
    } else if (holder == self) {
        // The same identity is the same thread object: a later thread given the id of an
        // ended holder has an identity of its own, and waits like any other.
        ++holdCount;
    } else {
        self->nextWaiter = nullptr;
        if (lastWaiter != nullptr)
            lastWaiter->nextWaiter = self;
        else
            firstWaiter = self;
        lastWaiter = self;
        // Woken when a release hands it the lock; meanwhile a look at the holder every
        // CheckInterval. The holder may be a waiter that ended before its turn came.
        Identity* handedOn = nullptr;
        while (holder != self) {
            ReleaseSRWLockExclusive(&guard);
            WakeHandedOn(handedOn);
            handedOn = nullptr;
            Doze(self);
            AcquireSRWLockExclusive(&guard);
            if (holder != self && calls.checkThread(holder->thread) == Liveness::Ended) {
                holder->nextWaiter = ended;
                ended = holder;
                takenFromEnded = takenFromEnded || holderWoke;
                handedOn = HandOnLocked();
            }
        }
        // Handed to itself: no wake is needed.
        if (handedOn != nullptr)
            DropReference(handedOn);
    }
    holderWoke = true;
    const bool mend = takenFromEnded;
    takenFromEnded = false;
    ReleaseSRWLockExclusive(&guard);
    // Their handles are no use to anyone now; closed outside the guard.
    while (ended != nullptr) {
        Identity* next = ended->nextWaiter;
        DropThreadReference(ended);
        DropReference(ended);
        ended = next;
    }
    return mend;
}

void ExchangeMutex::Release()
{
    Identity* self = CurrentIdentity(calls);
    AcquireSRWLockExclusive(&guard);
    Identity* released = nullptr;
    Identity* handedOn = nullptr;
    if (holder == self && --holdCount == 0) {
        released = holder;
        handedOn = HandOnLocked();
    }
    ReleaseSRWLockExclusive(&guard);
    // Outside the guard: the wake is a kernel call, and only when someone waits.
    WakeHandedOn(handedOn);
    // The thread's own reference keeps the identity: this only counts down.
    if (released != nullptr)
        DropReference(released);
}

}  // namespace Tollbeck
