#include "core/ManualResetEvent.h"

namespace Core {

// A failed CreateEventW leaves a null handle; waits on it answer false.
ManualResetEvent::ManualResetEvent(bool initialState)
    : EventWaitHandle(CreateEventW(nullptr, TRUE, initialState ? TRUE : FALSE, nullptr))
{
}

}  // namespace Core
