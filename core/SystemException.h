#ifndef CORE_SYSTEMEXCEPTION_H
#define CORE_SYSTEMEXCEPTION_H

#include "core/Exception.h"

namespace Core {

// Base of failures the library raises on behalf of the system. Thrown by value.
class SystemException : public Exception
{
public:
    explicit SystemException(const String& message);
    SystemException(const SystemException& other);
    ~SystemException() override;
};

}  // namespace Core

#endif  // CORE_SYSTEMEXCEPTION_H
