#include "protocol/MessageBudget.h"

#include <new>

#include "core/MutexLock.h"

namespace Tollbeck {

class MessageBudget::Place
{
public:
    enum class State
    {
        Queued,   // in the queue
        Granted,  // bytes taken for it, its waiter not yet told
        Refused,  // out of the queue past its bound, its waiter not yet told
        Done      // told or withdrawn
    };

    Place(uint64_t bytes, ULONGLONG deadline, IWaiter* waiter)
        : bytes(bytes), deadline(deadline), state(State::Queued), work(nullptr), waiter(waiter)
    {
    }
    ~Place()
    {
        // Also from inside the work's own callback: the system frees it once that returns.
        if (work != nullptr)
            CloseThreadpoolWork(work);
    }
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

    // The work item: tells the waiter what became of the request, unless it was withdrawn.
    static void CALLBACK WorkCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_WORK work)
    {
        Place* place = static_cast<Place*>(context);
        // Kept alive until this returns: the submission's reference.
        std::shared_ptr<Place> self = std::move(place->self);
        Core::MutexLock guard(place->lock);
        IWaiter* told = place->waiter;
        place->waiter = nullptr;
        if (told == nullptr)
            return;
        // Written under the budget's lock before the submission, never changed after it.
        if (place->outcome == State::Granted)
            told->OnBudgetGranted_();
        else
            told->OnBudgetRefused_();
    }

    const uint64_t bytes;
    const ULONGLONG deadline;
    // Guarded by the budget's lock.
    State state;
    std::list<std::shared_ptr<Place>>::iterator position;  // while Queued
    // Set with the move out of the queue, before the work is submitted.
    State outcome = State::Queued;
    // The submission's reference, taken back by the work's callback.
    std::shared_ptr<Place> self;
    PTP_WORK work;

    // Held while the waiter is told and by Withdraw; taken before the budget's lock.
    Core::Mutex lock;
    // Guarded by lock: cleared once told or withdrawn.
    IWaiter* waiter;
};

MessageBudget::MessageBudget(uint64_t bytes, DWORD waitMilliseconds, PTP_CALLBACK_ENVIRON environment)
    : limit(bytes), waitMilliseconds(waitMilliseconds), environment(environment), used(0), timer(nullptr),
      armedFor(0)
{
}

MessageBudget::~MessageBudget()
{
    if (timer != nullptr) {
        SetThreadpoolTimer(timer, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(timer, TRUE);
        CloseThreadpoolTimer(timer);
    }
}

bool MessageBudget::Take(uint64_t bytes)
{
    Core::MutexLock guard(lock);
    // Those queued first are served first.
    if (!queue.empty())
        return false;
    const uint64_t wanted = used + bytes;
    if (wanted > limit || wanted < bytes)
        return false;
    used = wanted;
    return true;
}

void MessageBudget::Give(uint64_t bytes)
{
    std::vector<std::shared_ptr<Place>> told;
    {
        Core::MutexLock guard(lock);
        used -= bytes;
        ServeLocked(told);
    }
    Tell(told);
}

std::shared_ptr<MessageBudget::Place> MessageBudget::Wait(uint64_t bytes, IWaiter* waiter)
{
    if (bytes > limit)
        return nullptr;
    std::shared_ptr<Place> place;
    try {
        place = std::make_shared<Place>(bytes, GetTickCount64() + waitMilliseconds, waiter);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    place->work = CreateThreadpoolWork(Place::WorkCallback, place.get(), environment);
    if (place->work == nullptr)
        return nullptr;
    std::vector<std::shared_ptr<Place>> told;
    {
        Core::MutexLock guard(lock);
        if (timer == nullptr) {
            timer = CreateThreadpoolTimer(TimerCallback, this, environment);
            // Without its bound a request could wait for ever.
            if (timer == nullptr)
                return nullptr;
        }
        try {
            place->position = queue.insert(queue.end(), place);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // Room may have come back since the caller's Take.
        ServeLocked(told);
    }
    Tell(told);
    return place;
}

void MessageBudget::Withdraw(const std::shared_ptr<Place>& place)
{
    if (!place)
        return;
    Core::MutexLock placeGuard(place->lock);
    if (place->waiter == nullptr)
        return;
    place->waiter = nullptr;
    std::vector<std::shared_ptr<Place>> told;
    {
        Core::MutexLock guard(lock);
        switch (place->state) {
        case Place::State::Queued:
            queue.erase(place->position);
            break;
        case Place::State::Granted:
            // Taken for a waiter who never heard of it.
            used -= place->bytes;
            break;
        case Place::State::Refused:
        case Place::State::Done:
            break;
        }
        place->state = Place::State::Done;
        // The head may have gone, or bytes come back.
        ServeLocked(told);
    }
    Tell(told);
}

uint64_t MessageBudget::InUse() const
{
    Core::MutexLock guard(lock);
    return used;
}

size_t MessageBudget::Waiting() const
{
    Core::MutexLock guard(lock);
    return queue.size();
}

void MessageBudget::ServeLocked(std::vector<std::shared_ptr<Place>>& told)
{
    // Nobody waits: the common case costs no clock or timer call.
    if (queue.empty() && armedFor == 0)
        return;
    const ULONGLONG now = GetTickCount64();
    while (!queue.empty()) {
        const std::shared_ptr<Place>& head = queue.front();
        if (head->deadline <= now) {
            head->state = Place::State::Refused;
        } else if (used + head->bytes <= limit) {
            used += head->bytes;
            head->state = Place::State::Granted;
        } else {
            break;
        }
        head->outcome = head->state;
        told.push_back(head);
        queue.pop_front();
    }
    if (timer == nullptr)
        return;
    if (queue.empty()) {
        SetThreadpoolTimer(timer, nullptr, 0, 0);
        armedFor = 0;
        return;
    }
    // Arrival order is deadline order: the head's is the next.
    const ULONGLONG deadline = queue.front()->deadline;
    if (deadline == armedFor && deadline > now)
        return;
    armedFor = deadline;
    ULARGE_INTEGER due;
    due.QuadPart =
        static_cast<ULONGLONG>(-static_cast<LONGLONG>(deadline > now ? deadline - now : 0) * 10000);
    FILETIME dueTime;
    dueTime.dwLowDateTime = due.LowPart;
    dueTime.dwHighDateTime = due.HighPart;
    SetThreadpoolTimer(timer, &dueTime, 0, 0);
}

void MessageBudget::Tell(std::vector<std::shared_ptr<Place>>& told)
{
    for (std::shared_ptr<Place>& place : told) {
        place->self = place;
        SubmitThreadpoolWork(place->work);
    }
}

void MessageBudget::TimerFired_()
{
    std::vector<std::shared_ptr<Place>> told;
    {
        Core::MutexLock guard(lock);
        // Fired: a head it came early for needs it armed again.
        armedFor = 0;
        ServeLocked(told);
    }
    Tell(told);
}

void CALLBACK MessageBudget::TimerCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_TIMER timer)
{
    static_cast<MessageBudget*>(context)->TimerFired_();
}

}  // namespace Tollbeck
