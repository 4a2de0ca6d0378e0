#ifndef CORE_MANUALRESETEVENT_H
#define CORE_MANUALRESETEVENT_H

#include "core/EventWaitHandle.h"

namespace Core {

// An unnamed manual-reset event: once set it stays signalled, releasing every waiter,
// until Reset.
class ManualResetEvent : public EventWaitHandle
{
public:
    explicit ManualResetEvent(bool initialState);
};

}  // namespace Core

#endif  // CORE_MANUALRESETEVENT_H
