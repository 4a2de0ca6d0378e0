/*
 * Forwards the message and copy constructors to InvalidOperationException, so handlers for that
 * base class also catch this exception.
 */
#include "core/ObjectDisposedException.h"

namespace Core {

ObjectDisposedException::ObjectDisposedException(const String& message) : InvalidOperationException(message)
{
}

ObjectDisposedException::ObjectDisposedException(const ObjectDisposedException& other)
    : InvalidOperationException(other)
{
}

ObjectDisposedException::~ObjectDisposedException() {}

}  // namespace Core
