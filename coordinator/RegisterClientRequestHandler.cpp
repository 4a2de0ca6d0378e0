/*
 * Answers a registration request: the request's name goes to the client's Register, the name is
 * printed, and the reply carries Register's result as its status together with the fixed Flag.
 */
#include "coordinator/RegisterClientRequestHandler.h"

#include <cstdio>
#include <new>

#include "coordinator/Client.h"
#include "core/String.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"

namespace Tollbeck {
namespace Service {

RegisterClientRequestHandler::RegisterClientRequestHandler(Client* client) : client(client) {}

void RegisterClientRequestHandler::Complete() {}

bool RegisterClientRequestHandler::Handle(ITollbeckMessage* request, ITollbeckMessage*& response)
{
    // The connection dispatches by type id, so the request is of this type.
    const char* name = static_cast<RegisterClientRequestMessage*>(request)->GetName();
    const uint32_t status = client->Register(Core::String(name));
    printf("RegisterClientRequestHandler() Module=%s\r\n", name);
    // Allocation failure leaves response null, so Handle returns false.
    response = new (std::nothrow) RegisterClientResponseMessage(status, Flag);
    return response != nullptr;
}

}  // namespace Service
}  // namespace Tollbeck
