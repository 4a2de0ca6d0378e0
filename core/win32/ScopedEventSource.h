#ifndef CORE_WIN32_SCOPEDEVENTSOURCE_H
#define CORE_WIN32_SCOPEDEVENTSOURCE_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// An event-log source of RegisterEventSourceA/W, closed with the deregistering call it came
// with (DeregisterEventSource unless a caller swapped the event-log calls). Null is empty.
struct EventSourceTraits
{
    typedef BOOL(WINAPI* DeregisterCall)(HANDLE eventLog);

    typedef HANDLE Type;
    static HANDLE Empty() { return nullptr; }
    static bool IsValid(HANDLE handle) { return handle != nullptr; }
    void Close(HANDLE handle) const;

    DeregisterCall deregister = DeregisterEventSource;
};

class ScopedEventSource : public UniqueOwner<EventSourceTraits>
{
public:
    ScopedEventSource() = default;
    // deregister closes handle (null: DeregisterEventSource).
    explicit ScopedEventSource(HANDLE handle, EventSourceTraits::DeregisterCall deregister = nullptr);
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_SCOPEDEVENTSOURCE_H
