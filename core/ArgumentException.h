#ifndef CORE_ARGUMENTEXCEPTION_H
#define CORE_ARGUMENTEXCEPTION_H

#include "core/Exception.h"

namespace Core {

// A refused argument. Thrown BY POINTER (`throw new Core::ArgumentException(...)`), as
// Core::GetSpecialFolderPath's callers expect: catch `Core::ArgumentException*` or
// `Core::Exception*` and delete the object; a `Core::Exception&` handler does not see it.
class ArgumentException : public Exception
{
public:
    // paramName stays empty.
    explicit ArgumentException(const String& message);
    ArgumentException(const String& message, const String& paramName);
    ArgumentException(const ArgumentException& other);
    ArgumentException& operator=(const ArgumentException& other);
    ~ArgumentException() override;

    const String& ParamName() const;

private:
    String paramName;
};

}  // namespace Core

#endif  // CORE_ARGUMENTEXCEPTION_H
