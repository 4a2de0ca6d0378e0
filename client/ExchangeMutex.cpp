#include "client/ExchangeMutex.h"

#include "core/win32/Windows.h"

namespace Tollbeck {

// One thread as the mutexes know it. Shared by the thread (its cache) and by every mutex it
// holds, each with a reference; the last one closes the handle.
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
    delete identity;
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
    : calls(calls), guard(SRWLOCK_INIT), freed(CONDITION_VARIABLE_INIT), holder(nullptr), holdCount(0)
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
    // Once per thread: from here on an Acquire of this thread makes no kernel call.
    Identity* identity =
        new Identity{&calls, calls.currentThreadId(), calls.openCurrentThread(), 1, 1, first};
    if (slot == FLS_OUT_OF_INDEXES || !FlsSetValue(slot, identity))
        unslottedIdentities = identity;
    return identity;
}

bool ExchangeMutex::Acquire()
{
    Identity* self = CurrentIdentity(calls);
    AcquireSRWLockExclusive(&guard);
    Identity* ended = nullptr;
    // The same identity is the same thread object: a later thread given the id of an ended
    // holder has an identity of its own, and waits like any other.
    while (holder != nullptr && holder != self) {
        if (!SleepConditionVariableSRW(&freed, &guard, CheckInterval, 0) && holder != nullptr &&
            holder != self && calls.checkThread(holder->thread) == Liveness::Ended) {
            ended = holder;
            holder = nullptr;
            holdCount = 0;
        }
    }
    if (holder == nullptr) {
        holder = self;
        AddReference(self);
    }
    ++holdCount;
    ReleaseSRWLockExclusive(&guard);
    if (ended == nullptr)
        return false;
    // Its handle is no use to anyone now; closed outside the guard.
    DropThreadReference(ended);
    DropReference(ended);
    return true;
}

void ExchangeMutex::Release()
{
    Identity* self = CurrentIdentity(calls);
    AcquireSRWLockExclusive(&guard);
    Identity* released = nullptr;
    if (holder == self && --holdCount == 0) {
        released = holder;
        holder = nullptr;
    }
    ReleaseSRWLockExclusive(&guard);
    if (released == nullptr)
        return;
    WakeConditionVariable(&freed);
    // The thread's own reference keeps the identity: this only counts down.
    DropReference(released);
}

}  // namespace Tollbeck
