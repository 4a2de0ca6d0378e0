/*
 * Answers a write-log request by passing its event type, category, event id, text and number to
 * the connection's Client::WriteLog, then allocating a Success or an error response for the caller
 * to send.
 */
#include "coordinator/WriteLogRequestHandler.h"

#include <new>

#include "coordinator/Client.h"
#include "core/UnicodeString.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"

namespace Tollbeck {
namespace Service {

WriteLogRequestHandler::WriteLogRequestHandler(Client* client) : client(client) {}

void WriteLogRequestHandler::Complete() {}

bool WriteLogRequestHandler::Handle(ITollbeckMessage* request, ITollbeckMessage*& response)
{
    // The connection dispatches by type id, so the request is of this type.
    const WriteLogRequestMessage* log = static_cast<WriteLogRequestMessage*>(request);
    bool written;
    {
        const Core::UnicodeString text = log->GetText();
        written = client->WriteLog(log->GetEventType(), log->GetCategory(), log->GetEventId(), text,
                                   log->GetNumber());
    }
    // A false WriteLog gives error WriteFailedCode. Either response comes from nothrow new, so a
    // failed allocation leaves response null and Handle answers false.
    if (written)
        response = new (std::nothrow) SuccessResponseMessage();
    else
        response = new (std::nothrow) ErrorResponseMessage(WriteFailedCode, L"Logger::Write() failed");
    return response != nullptr;
}

}  // namespace Service
}  // namespace Tollbeck
