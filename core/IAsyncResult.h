#ifndef CORE_IASYNCRESULT_H
#define CORE_IASYNCRESULT_H

#include "core/win32/Windows.h"

namespace Core {

// What a Begin... operation hands to its callback. Owned by the object that made it
// (for the named pipe: the pipe); the caller only reads it, inside its callback.
class IAsyncResult
{
public:
    virtual ~IAsyncResult() {}
    // The untyped state pointer the caller gave to the Begin... operation.
    virtual void* AsyncState() const = 0;
    // The event signalled when the operation is done; owned by the result's maker.
    virtual HANDLE AsyncWaitHandle() const = 0;
};

}  // namespace Core

#endif  // CORE_IASYNCRESULT_H
