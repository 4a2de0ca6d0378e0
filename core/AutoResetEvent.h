#ifndef CORE_AUTORESETEVENT_H
#define CORE_AUTORESETEVENT_H

#include "core/EventWaitHandle.h"

namespace Core {

// An unnamed auto-reset event: a successful wait resets it, so one set releases one waiter.
class AutoResetEvent : public EventWaitHandle
{
public:
    explicit AutoResetEvent(bool initialState);
};

}  // namespace Core

#endif  // CORE_AUTORESETEVENT_H
