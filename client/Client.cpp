#include "client/Client.h"

#include <cstdio>
#include <new>

#include "client/ClientResult.h"
#include "client/ClientTrace.h"
#include "client/ServiceConnector.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"

namespace Tollbeck {

Client::Client(const Core::String& clientName)
    : Client(clientName, nullptr, ServiceConnector::DefaultIoTimeout)
{
}

Client::Client(const Core::String& clientName, const wchar_t* pipeName, uint32_t ioTimeout)
    : state(StateNone), clientName(clientName), connector(new ServiceConnector(this, pipeName, ioTimeout))
{
}

Client::~Client() {}

int Client::GetState(int32_t* out) const
{
    if (out != nullptr) {
        *out = state;
    }
    return ClientResult::Success;
}

int Client::SetState(int32_t newState)
{
    state = newState;
    return ClientResult::Success;
}

int Client::Register()
{
    ClientTrace::Write("Register()\r\n");
    if (state != StateNone) {
        return ClientResult::WrongState;
    }
    state = StateRegistering;

    // A request that cannot be allocated goes to the connector as none, which answers 2.
    const char* name = clientName.data != nullptr ? clientName.data : "";
    RegisterClientRequestMessage* request = new (std::nothrow) RegisterClientRequestMessage(name);
    ITollbeckMessage* answer = nullptr;
    int result = connector->SendRequest(request, &answer);
    if (request != nullptr) {
        request->Clear();
        delete request;
    }
    if (result != ClientResult::Success) {
        state = StateNone;
        return result;
    }

    switch (answer->GetType()) {
    case MessageType::ErrorResponse:
        printf("ERR-%d ", static_cast<int>(static_cast<ErrorResponseMessage*>(answer)->GetCode()));
        result = ClientResult::ErrorAnswer;
        break;
    case MessageType::RegisterClientResponse:
        // Any other status is not registered, yet the result stays 1: callers check the state.
        state = static_cast<RegisterClientResponseMessage*>(answer)->GetStatus() ==
                        RegisterClientResponseMessage::RegisteredStatus
                    ? StateRegistered
                    : StateNone;
        break;
    default:
        result = ClientResult::UnexpectedAnswer;
        break;
    }
    answer->Clear();
    delete answer;
    return result;
}

const Core::String& Client::GetClientName() const
{
    return clientName;
}

ServiceConnector* Client::GetConnector() const
{
    return connector.get();
}

}  // namespace Tollbeck
