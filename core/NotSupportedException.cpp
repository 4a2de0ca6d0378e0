/*
 * Forwards the message and copy constructors to SystemException; the class adds no state.
 */
#include "core/NotSupportedException.h"

namespace Core {

NotSupportedException::NotSupportedException(const String& message) : SystemException(message) {}

NotSupportedException::NotSupportedException(const NotSupportedException& other) : SystemException(other) {}

NotSupportedException::~NotSupportedException() {}

}  // namespace Core
