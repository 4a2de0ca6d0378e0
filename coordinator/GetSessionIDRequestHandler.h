#ifndef COORDINATOR_GETSESSIONIDREQUESTHANDLER_H
#define COORDINATOR_GETSESSIONIDREQUESTHANDLER_H

#include "coordinator/ITollbeckMessageHandler.h"

namespace Tollbeck {
namespace Service {

class Client;

// The session request: the service's login gives the session id and key (status 1) or a
// status that is passed on as an error code with an empty text. Without a service object
// Handle gives false and there is no answer.
class GetSessionIDRequestHandler : public ITollbeckMessageHandler
{
public:
    explicit GetSessionIDRequestHandler(Client* client);

    void Complete() override;
    bool Handle(ITollbeckMessage* request, ITollbeckMessage*& response) override;

private:
    Client* client;  // not owned: the connection outlives its handlers
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_GETSESSIONIDREQUESTHANDLER_H
