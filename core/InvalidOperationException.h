#ifndef CORE_INVALIDOPERATIONEXCEPTION_H
#define CORE_INVALIDOPERATIONEXCEPTION_H

#include "core/Exception.h"

namespace Core {

// An operation that the object's state does not allow ("The pipe is not connected",
// the XML tree rules). Thrown by value.
class InvalidOperationException : public Exception
{
public:
    explicit InvalidOperationException(const String& message);
    InvalidOperationException(const InvalidOperationException& other);
    ~InvalidOperationException() override;
};

}  // namespace Core

#endif  // CORE_INVALIDOPERATIONEXCEPTION_H
