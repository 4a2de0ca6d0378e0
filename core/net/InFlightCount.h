#ifndef CORE_NET_INFLIGHTCOUNT_H
#define CORE_NET_INFLIGHTCOUNT_H

#include "core/win32/Windows.h"

#include "core/ManualResetEvent.h"
#include "core/Mutex.h"

namespace Core {
namespace Net {

// The operations in flight on an object whose owner must not free it while any runs (a
// pipe's accepts, reads, answers and callbacks), and the wait until none does.
//
// Contract: Add before an operation begins, Remove once it is over and nothing of the object
// is touched any more by it (Operation does both for a scope). WaitIdle answers true when the
// count was 0 at some moment of the call; it may have risen again by the time it returns, so
// only a caller that has made sure nothing new starts (a destructor that has marked the
// object disposed) may take true for "idle".
//
// Locks: one, `lock`, taken by every call and never held while anything else is locked or
// waited for: it may be taken under any other lock. The event follows the count only while
// someone waits, since an event call is a server round trip under Wine and every exchange
// raises the count.
class InFlightCount
{
public:
    // Counts one operation for a scope: Add now, Remove when the scope ends unless Dismiss
    // handed the operation on (to a result that removes it when released). Removing on every
    // way out is what lets WaitIdle end when an allocation or an owner's callback throws.
    class Operation
    {
    public:
        explicit Operation(InFlightCount& count) : count(&count) { count.Add(); }
        ~Operation()
        {
            if (count != nullptr)
                count->Remove();
        }
        Operation(const Operation&) = delete;
        Operation& operator=(const Operation&) = delete;

        void Dismiss() { count = nullptr; }

    private:
        InFlightCount* count;  // not owned
    };

    // Throws NamedPipeException when the idle event cannot be made: without it nobody could
    // wait for the count.
    InFlightCount();
    InFlightCount(const InFlightCount&) = delete;
    InFlightCount& operator=(const InFlightCount&) = delete;

    void Add();
    void Remove();
    // See the class comment. INFINITE waits alertably. A thread that removes the last
    // operation is out of `lock` before WaitIdle returns true to a waiter.
    bool WaitIdle(DWORD milliseconds) const;
    LONG Count() const;

private:
    // Changed only by interlocked increment and decrement under lock.
    volatile LONG count;
    // Guarded by lock: threads in WaitIdle. While there are any, idleEvent is signalled exactly
    // while the count is 0; with none its state means nothing.
    mutable LONG waiters;
    mutable ManualResetEvent idleEvent;
    mutable Mutex lock;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_INFLIGHTCOUNT_H
