/*
 * Forwards each NamedPipeException constructor to the matching Win32Exception constructor, so
 * error code, message and copying behave exactly as in the base class.
 */
#include "core/NamedPipeException.h"

namespace Core {

NamedPipeException::NamedPipeException(uint32_t errorCode) : Win32Exception(errorCode) {}

NamedPipeException::NamedPipeException(const String& message) : Win32Exception(message) {}

NamedPipeException::NamedPipeException(uint32_t errorCode, const String& message)
    : Win32Exception(errorCode, message)
{
}

NamedPipeException::NamedPipeException(const NamedPipeException& other) : Win32Exception(other) {}

NamedPipeException::~NamedPipeException() {}

}  // namespace Core
