#ifndef COORDINATOR_GETSESSIONIDREQUESTHANDLER_H
#define COORDINATOR_GETSESSIONIDREQUESTHANDLER_H

#include <cstdint>

#include "coordinator/ISessionLogin.h"
#include "coordinator/ITollbeckMessageHandler.h"

namespace Tollbeck {
namespace Service {

class Client;

// The session request: the service's login gives the session id and key (status 1) or a
// status that is passed on as an error code with an empty text. A request that must wait for
// a login is parked: it holds no thread, and the login's thread answers it, with the bytes
// the same outcome gets at once, when that login ends. Without a service object Handle gives
// false and there is no answer.
class GetSessionIDRequestHandler : public ITollbeckMessageHandler
{
public:
    explicit GetSessionIDRequestHandler(Client* client);

    void Complete() override;
    bool Handle(ITollbeckMessage* request, ITollbeckMessage*& response) override;

    // The answer for a login's status: the session for 1, else an error with that code and
    // an empty text. Null when it cannot be made.
    static ITollbeckMessage* Respond(uint32_t status, uint64_t sessionId,
                                     const uint8_t (&key)[ISessionLogin::KeySize]);

private:
    Client* client;  // not owned: the connection outlives its handlers
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_GETSESSIONIDREQUESTHANDLER_H
