#include "core/net/InFlightCount.h"

#include "core/MutexLock.h"
#include "core/NamedPipeException.h"

namespace Core {
namespace Net {

InFlightCount::InFlightCount() : count(0), waiters(0), idleEvent(true)
{
    if (idleEvent.Handle() == nullptr)
        throw NamedPipeException(GetLastError());
}

void InFlightCount::Add()
{
    MutexLock guard(lock);
    if (InterlockedIncrement(&count) == 1 && waiters > 0)
        idleEvent.Reset();
}

void InFlightCount::Remove()
{
    MutexLock guard(lock);
    if (InterlockedDecrement(&count) == 0 && waiters > 0)
        idleEvent.Set();
}

bool InFlightCount::WaitIdle(DWORD milliseconds) const
{
    {
        MutexLock guard(lock);
        if (count == 0)
            return true;
        // Reset and counted under the same lock as the count: the Remove that brings it to 0
        // comes after and sets the event.
        idleEvent.Reset();
        ++waiters;
    }
    // The event is set exactly once the count reaches 0, though it may be raised again before
    // this thread runs: the wait ends all the same.
    const bool idle = milliseconds == INFINITE
                          ? idleEvent.WaitOne()
                          : WaitForSingleObject(idleEvent.Handle(), milliseconds) == WAIT_OBJECT_0;
    MutexLock guard(lock);
    --waiters;
    return idle || count == 0;
}

LONG InFlightCount::Count() const
{
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&count), 0, 0);
}

}  // namespace Net
}  // namespace Core
