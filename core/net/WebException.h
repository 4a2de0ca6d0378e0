#ifndef CORE_NET_WEBEXCEPTION_H
#define CORE_NET_WEBEXCEPTION_H

#include <cstdint>

#include "core/InvalidOperationException.h"

namespace Core {
namespace Net {

// A failed HTTP exchange (WinINet). Thrown by value; caught as Core::Exception&.
class WebException : public InvalidOperationException
{
public:
    // The message is the text for errorCode from wininet.dll's message table or else the
    // system's, converted to the ANSI code page; the code in decimal when neither has one.
    // The code itself is not kept.
    explicit WebException(uint32_t errorCode);
    explicit WebException(const String& message);
    WebException(const WebException& other);
    ~WebException() override;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_WEBEXCEPTION_H
