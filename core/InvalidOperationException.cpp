/*
 * Forwards the message and copies to Exception; adding no state, its constructors and destructor
 * have empty bodies.
 */
#include "core/InvalidOperationException.h"

namespace Core {

InvalidOperationException::InvalidOperationException(const String& message) : Exception(message) {}

InvalidOperationException::InvalidOperationException(const InvalidOperationException& other)
    : Exception(other)
{
}

InvalidOperationException::~InvalidOperationException() {}

}  // namespace Core
