#ifndef COORDINATOR_ITOLLBECKMESSAGEHANDLER_H
#define COORDINATOR_ITOLLBECKMESSAGEHANDLER_H

namespace Tollbeck {

class ITollbeckMessage;

namespace Service {

// A handler of one request type of the coordinator's pipe. The connection makes one per
// request, calls Handle, then Complete, and deletes it.
class ITollbeckMessageHandler
{
public:
    virtual ~ITollbeckMessageHandler() {}

    // Called after Handle, just before the handler is deleted.
    virtual void Complete() = 0;
    // Builds the answer to request into response (a new message the caller owns: Clear, then
    // delete). False, with no response, when the request cannot be served at all.
    virtual bool Handle(ITollbeckMessage* request, ITollbeckMessage*& response) = 0;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_ITOLLBECKMESSAGEHANDLER_H
