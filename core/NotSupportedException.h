#ifndef CORE_NOTSUPPORTEDEXCEPTION_H
#define CORE_NOTSUPPORTEDEXCEPTION_H

#include "core/SystemException.h"

namespace Core {

// An operation the object refuses by design (the HTTP response stream: "Not supported").
// Thrown by value.
class NotSupportedException : public SystemException
{
public:
    explicit NotSupportedException(const String& message);
    NotSupportedException(const NotSupportedException& other);
    ~NotSupportedException() override;
};

}  // namespace Core

#endif  // CORE_NOTSUPPORTEDEXCEPTION_H
