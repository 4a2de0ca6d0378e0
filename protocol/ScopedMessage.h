#ifndef PROTOCOL_SCOPEDMESSAGE_H
#define PROTOCOL_SCOPEDMESSAGE_H

#include <memory>

namespace Tollbeck {

class ITollbeckMessage;

// Ends a message as its owner must: Clear (which wipes what it holds), then delete.
struct MessageDeleter
{
    void operator()(ITollbeckMessage* message) const;
};

// The owner of a message made with new or by CreateMessage.
typedef std::unique_ptr<ITollbeckMessage, MessageDeleter> ScopedMessage;

}  // namespace Tollbeck

#endif  // PROTOCOL_SCOPEDMESSAGE_H
