#ifndef PROTOCOL_MESSAGEBUDGET_H
#define PROTOCOL_MESSAGEBUDGET_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "core/Mutex.h"
#include "core/win32/Windows.h"

namespace Tollbeck {

// The bytes of requests in flight one pipe server may hold across all its connections: each
// connection takes a message's whole size at its first piece and gives it all back when the
// request is handled or dropped, so any number of connections cannot make the service hold
// more than this.
//
// A request that does not fit waits its turn without a thread: Wait queues it, and requests
// are served in arrival order as bytes come back (a request that fits never passes one
// queued before it, so a large one is not starved). One that has waited waitMilliseconds is
// refused instead. Either way its waiter hears of it once, on a thread of the budget's pool.
//
// Threads and locks: Take, Give, Wait and Withdraw run on any thread. `lock` guards the count
// and the queue; a place's own lock is taken before it (Withdraw, the telling of a waiter) and
// never while holding it. Nothing is called out under `lock`.
class MessageBudget
{
public:
    // How long a request waits for room before it is refused as busy: a third of a message's
    // time-out (NamedPipe's 30 s from its first piece), so a message that waited the whole
    // bound still has twenty seconds to be read whole.
    static const DWORD DefaultWaitMilliseconds = 10000;

    // What a waiting request hears, once, on a thread of the budget's pool, holding its
    // place's lock (so Withdraw waits for it); a hook may call Give and Take, never Withdraw.
    class IWaiter
    {
    public:
        // The bytes are taken for the request: they are its to give back.
        virtual void OnBudgetGranted_() = 0;
        // The request waited its bound without room: nothing is taken.
        virtual void OnBudgetRefused_() = 0;

    protected:
        ~IWaiter() = default;
    };

    // A request's place in the queue, shared by the budget and its waiter.
    class Place;

    // bytes: the budget. environment (null: the process's pool) runs the waiters' hooks and
    // the bound's timer; it must outlive the budget.
    explicit MessageBudget(uint64_t bytes, DWORD waitMilliseconds = DefaultWaitMilliseconds,
                           PTP_CALLBACK_ENVIRON environment = nullptr);
    // Every place must have been told or withdrawn. Waits for a timer callback under way.
    ~MessageBudget();
    MessageBudget(const MessageBudget&) = delete;
    MessageBudget& operator=(const MessageBudget&) = delete;

    // Takes bytes when they fit and no request waits; false, taking nothing, otherwise.
    bool Take(uint64_t bytes);
    // Gives back bytes taken earlier, then serves the waiting requests that now fit.
    void Give(uint64_t bytes);
    // Queues a request of bytes for waiter (not owned; it must stay valid until it was told,
    // or Withdraw has returned). Null when it can never be served (more than the whole
    // budget) or no place can be made: the request is refused at once, and nobody is told.
    std::shared_ptr<Place> Wait(uint64_t bytes, IWaiter* waiter);
    // The waiter of place is no longer there (its connection ends): a place still queued
    // leaves the queue, and bytes taken for it and not yet handed over are given back. Waits
    // for its hook when that is running; once it returns the waiter is never told. Safe for
    // a place already told.
    void Withdraw(const std::shared_ptr<Place>& place);

    // Bytes taken and not given back.
    uint64_t InUse() const;
    uint64_t Limit() const { return limit; }
    // Requests queued now.
    size_t Waiting() const;

private:
    // Refuses the queued requests past their bound and grants the ones that now fit, from the
    // head; those are added to `told`, to be submitted once the lock is let go. Re-arms the
    // timer for the new head. Caller holds lock.
    void ServeLocked(std::vector<std::shared_ptr<Place>>& told);
    // Hands each place to its work item: its waiter hears on a pool thread.
    static void Tell(std::vector<std::shared_ptr<Place>>& told);
    // The bound's timer, on a pool thread: refuses the requests that waited their bound.
    void TimerFired_();
    static void CALLBACK TimerCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_TIMER timer);

    const uint64_t limit;
    const DWORD waitMilliseconds;
    PTP_CALLBACK_ENVIRON const environment;  // not owned; null: the process's pool

    mutable Core::Mutex lock;
    // Guarded by lock.
    uint64_t used;
    std::list<std::shared_ptr<Place>> queue;
    // Made at the first wait; armed for the head's deadline while a request waits.
    PTP_TIMER timer;
    // The deadline the timer is armed for; 0: not armed.
    ULONGLONG armedFor;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_MESSAGEBUDGET_H
