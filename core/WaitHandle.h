#ifndef CORE_WAITHANDLE_H
#define CORE_WAITHANDLE_H

#include "core/Noncopyable.h"
#include "core/win32/Windows.h"

namespace Core {

// Holds a kernel handle to wait on. Does NOT close it: the handle belongs to whoever
// made it. EventWaitHandle is the kind that owns (and closes) its event.
class WaitHandle : private Noncopyable
{
public:
    explicit WaitHandle(HANDLE handle = nullptr) : handle(handle) {}
    // Leaves the handle open.
    virtual ~WaitHandle() {}

    // Null when the handle could not be made; a wait on it fails.
    HANDLE Handle() const { return handle; }

protected:
    HANDLE handle;
};

}  // namespace Core

#endif  // CORE_WAITHANDLE_H
