#ifndef CORE_EXCEPTION_H
#define CORE_EXCEPTION_H

#include "core/String.h"

namespace Core {

// Root of the library's exceptions. Thrown by value and caught as `const Core::Exception&`
// (ArgumentException is the one kind thrown by pointer; see there). An exception object
// belongs to the thread that caught it.
class Exception
{
public:
    explicit Exception(const String& message);
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    virtual ~Exception();

    virtual const String& Message() const;

protected:
    Exception();

    // Mutable because Win32Exception fills it on first read.
    mutable String message;
};

}  // namespace Core

#endif  // CORE_EXCEPTION_H
