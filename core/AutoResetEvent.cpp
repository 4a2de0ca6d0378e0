#include "core/AutoResetEvent.h"

namespace Core {

// A failed CreateEventW leaves a null handle; waits on it answer false.
AutoResetEvent::AutoResetEvent(bool initialState)
    : EventWaitHandle(CreateEventW(nullptr, FALSE, initialState ? TRUE : FALSE, nullptr))
{
}

}  // namespace Core
