#ifndef CLIENT_EXCHANGEMUTEX_H
#define CLIENT_EXCHANGEMUTEX_H

#include <cstdint>

#include "core/Noncopyable.h"
#include "core/win32/Windows.h"

namespace Tollbeck {

// The lock a ServiceConnector holds across each exchange. It lives in the process: an SRW
// lock guarding a holder and a queue of waiters, each asleep on an event of its own, so
// taking it while free and releasing it with no one waiting make no kernel call.
//
// Contract:
// - Recursive for its holder: the holding thread may take it again, and it is free once
//   released as often as taken. Release by a thread that does not hold it does nothing.
// - Taken in arrival order: the last release hands it to the waiter that came first, which
//   holds it from that moment, so a thread that releases and at once asks again queues
//   behind those already waiting. A waiter therefore waits at most for the exchanges of the
//   threads that came before it, each thread once.
// - Exact about who the holder is. A thread is known by an identity of its own: its id and
//   a handle to its thread, duplicated on its first Acquire (of any mutex with the same
//   calls) and kept, in a fiber-local slot, for the thread's life. Recursion counts only for
//   that identity (same id, same thread object), never for an equal id. While the lock is
//   held its holder's handle is open, so the system cannot give the holder's id to another
//   thread.
// - Recovers from a holder whose thread ended holding it (terminated inside an exchange):
//   every waiter looks at the holder's handle every CheckInterval, and the first to find
//   that thread ended, whatever its id now names, hands the lock to the first waiter; the
//   Acquire that returns with it next answers true, so that the taker can mend what the
//   holder left half done. A waiter that ended while waiting is handed the lock in its turn
//   and passed over the same way, without that answer: it never held the lock in hand.
// - Never takes the lock from a holder that still runs. A look that cannot be made (no
//   handle could be made for the holder, or the wait on it failed) counts as running: the
//   waiter waits on until the holder releases.
// A handle of a terminated thread is closed by the waiter that took the lock from it; that
// of a thread that ends normally, at its end.
class ExchangeMutex : private Core::Noncopyable
{
public:
    enum class Liveness
    {
        Running,
        Ended,
        Unknown,  // the look could not be made
    };

    // What the mutex asks the system about threads. Tests put their own.
    struct ThreadCalls
    {
        DWORD (*currentThreadId)();
        // A handle to the calling thread that can be waited on, or null.
        HANDLE (*openCurrentThread)();
        // Whether the thread of a handle from openCurrentThread (maybe null) has ended.
        Liveness (*checkThread)(HANDLE thread);
        void (*closeThread)(HANDLE thread);
    };
    // GetCurrentThreadId, DuplicateHandle of GetCurrentThread (SYNCHRONIZE), a wait of 0 ms
    // on it, CloseHandle.
    static const ThreadCalls SystemCalls;

    // ms between two looks, by a waiting thread, at whether the holder still runs.
    static constexpr uint32_t CheckInterval = 100;

    // A thread as the mutexes know it (defined in the .cpp).
    struct Identity;

    ExchangeMutex();
    // calls is not copied: it outlives the mutex and every thread that took it.
    explicit ExchangeMutex(const ThreadCalls& calls);
    // No thread may hold or wait for it, except one that ended doing so.
    ~ExchangeMutex();

    // Takes the lock for the calling thread, again when it holds it; waits, in arrival order,
    // while another thread holds it or waits for it. True when it was taken from a holder
    // whose thread ended holding it. Throws std::bad_alloc only on a thread's first Acquire
    // (its identity).
    bool Acquire();
    // Gives up one hold of the calling thread; the last one hands the lock to the first waiter,
    // or frees it.
    void Release();

private:
    // The calling thread's identity for these calls, made on its first use.
    static Identity* CurrentIdentity(const ThreadCalls& calls);
    // Under guard: makes the first waiter the holder, with one hold and a reference, and
    // answers it with one more reference, for the caller to wake it (WakeHandedOn) once the
    // guard is released; frees the lock and answers null when no one waits.
    Identity* HandOnLocked();

    const ThreadCalls& calls;
    // Lock order: taken last; nothing is called out while it is held but a look at a holder.
    SRWLOCK guard;
    // Guarded by guard.
    Identity* holder;  // null while free; holds a reference to the identity while set
    uint32_t holdCount;
    // The waiters in arrival order, linked through their identities (a thread waits for one
    // lock at a time); empty whenever the lock is free.
    Identity* firstWaiter;
    Identity* lastWaiter;
    bool holderWoke;  // the holder has returned from its Acquire (false from a hand-off until then)
    // The lock was taken from a holder that ended holding it, and no Acquire has answered so yet.
    bool takenFromEnded;
};

}  // namespace Tollbeck

#endif  // CLIENT_EXCHANGEMUTEX_H
