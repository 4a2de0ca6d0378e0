#ifndef CORE_EVENTWAITHANDLE_H
#define CORE_EVENTWAITHANDLE_H

#include <cstdint>

#include "core/WaitHandle.h"

namespace Core {

// An event that owns its handle (closed by the destructor) and offers a wait with a
// time-out. No operation throws: a failed CreateEventW leaves a null handle, on which
// every wait answers false at once. Set, reset and wait from any thread.
class EventWaitHandle : public WaitHandle
{
public:
    // Closes the event.
    ~EventWaitHandle() override;

    // True when the event became signalled within milliseconds, taken as unsigned:
    // 0 polls; -1 (INFINITE) waits alertably, so APCs queued to this thread run inside
    // the wait; any other value (-2 is about 49.7 days) waits, not alertably, until a
    // timer expires. When the event and the time-out come together the answer is false.
    // A failed wait (bad handle, abandoned, anything unexpected) answers false at once.
    virtual bool WaitOne(int32_t milliseconds);
    // WaitOne(-1): true once the event is signalled; false only when the wait fails.
    virtual bool WaitOne();

    // SetEvent and ResetEvent on the handle; false when the call fails.
    bool Set();
    bool Reset();

protected:
    // Takes ownership of an event handle (null allowed).
    explicit EventWaitHandle(HANDLE event);
};

}  // namespace Core

#endif  // CORE_EVENTWAITHANDLE_H
