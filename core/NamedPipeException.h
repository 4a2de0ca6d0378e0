#ifndef CORE_NAMEDPIPEEXCEPTION_H
#define CORE_NAMEDPIPEEXCEPTION_H

#include "core/Win32Exception.h"

namespace Core {

// A failed named-pipe system call (Core::Net::NamedPipe), usually made from the code
// alone; Message() is then the system's text. Thrown by value. Pipe handlers catch it
// before Core::Exception.
class NamedPipeException : public Win32Exception
{
public:
    explicit NamedPipeException(uint32_t errorCode);
    explicit NamedPipeException(const String& message);
    NamedPipeException(uint32_t errorCode, const String& message);
    NamedPipeException(const NamedPipeException& other);
    ~NamedPipeException() override;
};

namespace Net {
// The pipe layer's code spells it Core::Net::NamedPipeException: the same class.
using Core::NamedPipeException;
}  // namespace Net

}  // namespace Core

#endif  // CORE_NAMEDPIPEEXCEPTION_H
