/*
 * Defines SystemException's constructors and destructor, each only forwarding to the Exception
 * base.
 */
#include "core/SystemException.h"

namespace Core {

SystemException::SystemException(const String& message) : Exception(message) {}

SystemException::SystemException(const SystemException& other) : Exception(other) {}

SystemException::~SystemException() {}

}  // namespace Core
