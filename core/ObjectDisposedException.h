#ifndef CORE_OBJECTDISPOSEDEXCEPTION_H
#define CORE_OBJECTDISPOSEDEXCEPTION_H

#include "core/InvalidOperationException.h"

namespace Core {

// An operation on an object that was already closed (the named pipe throws it with the
// message "ObjectDisposedException"). Thrown by value.
class ObjectDisposedException : public InvalidOperationException
{
public:
    explicit ObjectDisposedException(const String& message);
    ObjectDisposedException(const ObjectDisposedException& other);
    ~ObjectDisposedException() override;
};

}  // namespace Core

#endif  // CORE_OBJECTDISPOSEDEXCEPTION_H
