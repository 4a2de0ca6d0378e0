#ifndef COORDINATOR_REGISTERCLIENTREQUESTHANDLER_H
#define COORDINATOR_REGISTERCLIENTREQUESTHANDLER_H

#include <cstdint>

#include "coordinator/ITollbeckMessageHandler.h"

namespace Tollbeck {
namespace Service {

class Client;

// Registration: any module name is accepted (a second one replaces the first), the line
// "RegisterClientRequestHandler() Module=<name>" is printed and the answer is status 2.
class RegisterClientRequestHandler : public ITollbeckMessageHandler
{
public:
    // The answer's second field; no client reads it, so it is one fixed value.
    static constexpr uint32_t Flag = 1;

    explicit RegisterClientRequestHandler(Client* client);

    void Complete() override;
    bool Handle(ITollbeckMessage* request, ITollbeckMessage*& response) override;

private:
    Client* client;  // not owned: the connection outlives its handlers
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_REGISTERCLIENTREQUESTHANDLER_H
