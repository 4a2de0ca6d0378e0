#ifndef COORDINATOR_WRITELOGREQUESTHANDLER_H
#define COORDINATOR_WRITELOGREQUESTHANDLER_H

#include <cstdint>

#include "coordinator/ITollbeckMessageHandler.h"

namespace Tollbeck {
namespace Service {

class Client;

// A log entry for the event log under the connection's module name: answered with
// Success, or with error 0xFFFFFFFF "Logger::Write() failed".
class WriteLogRequestHandler : public ITollbeckMessageHandler
{
public:
    static constexpr uint32_t WriteFailedCode = 0xFFFFFFFF;

    explicit WriteLogRequestHandler(Client* client);

    void Complete() override;
    bool Handle(ITollbeckMessage* request, ITollbeckMessage*& response) override;

private:
    Client* client;  // not owned: the connection outlives its handlers
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_WRITELOGREQUESTHANDLER_H
