/*
 * Ends a message owned by ScopedMessage: a non-null one is cleared, then deleted; null is ignored.
 */
#include "protocol/ScopedMessage.h"

#include "protocol/ITollbeckMessage.h"

namespace Tollbeck {

void MessageDeleter::operator()(ITollbeckMessage* message) const
{
    if (message != nullptr) {
        message->Clear();
        delete message;
    }
}

}  // namespace Tollbeck
