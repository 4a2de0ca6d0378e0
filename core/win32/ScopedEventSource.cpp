/*
 * Builds event-source owners whose traits carry the deregistering call, keeping the traits'
 * default when the caller passes null, and closes each handle through that stored call.
 */
#include "core/win32/ScopedEventSource.h"

namespace Core {
namespace Win32 {

namespace {

EventSourceTraits TraitsFor(EventSourceTraits::DeregisterCall deregister)
{
    EventSourceTraits traits;
    if (deregister != nullptr)
        traits.deregister = deregister;
    return traits;
}

}  // namespace

void EventSourceTraits::Close(HANDLE handle) const
{
    deregister(handle);
}

ScopedEventSource::ScopedEventSource(HANDLE handle, EventSourceTraits::DeregisterCall deregister)
    : UniqueOwner(handle, TraitsFor(deregister))
{
}

}  // namespace Win32
}  // namespace Core
