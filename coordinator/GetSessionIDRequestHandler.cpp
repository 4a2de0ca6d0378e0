#include "coordinator/GetSessionIDRequestHandler.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "coordinator/Client.h"
#include "coordinator/ISessionLogin.h"
#include "coordinator/RecordCipher.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/ParkedRequest.h"
#include "protocol/ScopedMessage.h"
#include "protocol/ScopedRecord.h"

namespace Tollbeck {
namespace Service {

namespace {

const uint32_t SessionHeld = 1;

// Wipes the local key on every way out, a throwing login included.
class KeyCopy
{
public:
    KeyCopy() { SecureZeroMemory(bytes, sizeof(bytes)); }
    ~KeyCopy() { SecureZeroMemory(bytes, sizeof(bytes)); }
    KeyCopy(const KeyCopy&) = delete;
    KeyCopy& operator=(const KeyCopy&) = delete;

    uint8_t bytes[ISessionLogin::KeySize];
};

// Answers a parked session request with the outcome of the login it waited for, on the
// login's thread: built, serialised and enciphered as an answer given at once, and written
// through the ticket. An answer that cannot be made ends the connection instead, so that its
// client is not left waiting.
LoginWaiter AnswerWhenTold(const std::shared_ptr<ParkedRequest>& ticket)
{
    return [ticket](const LoginOutcome& outcome) {
        try {
            ScopedMessage response(
                GetSessionIDRequestHandler::Respond(outcome.status, outcome.sessionId, outcome.key));
            ScopedRecord sealed;
            uint32_t length = 0;
            if (!response)
                printf("ERROR - HandleRequest failed\r\n");
            else if (Client::SealAnswer(RecordCipher(), std::move(response), sealed, length)) {
                ticket->Answer(sealed.Get(), length);
                return;
            }
        } catch (...) {
            // The cipher's key objects could not be made.
        }
        ticket->End();
    };
}

}  // namespace

GetSessionIDRequestHandler::GetSessionIDRequestHandler(Client* client) : client(client) {}

void GetSessionIDRequestHandler::Complete() {}

ITollbeckMessage* GetSessionIDRequestHandler::Respond(uint32_t status, uint64_t sessionId,
                                                      const uint8_t (&key)[ISessionLogin::KeySize])
{
    if (status == SessionHeld)
        return new (std::nothrow) GetSessionIDResponseMessage(sessionId, key);
    return new (std::nothrow) ErrorResponseMessage(status, L"");
}

bool GetSessionIDRequestHandler::Handle(ITollbeckMessage* request, ITollbeckMessage*& response)
{
    ISessionLogin* service = client->GetService();
    if (service == nullptr)
        return false;

    uint64_t sessionId = 0;
    KeyCopy key;
    const uint32_t status = service->Login(sessionId, key.bytes, [this] {
        std::shared_ptr<ParkedRequest> ticket = client->ParkRequest();
        try {
            return AnswerWhenTold(ticket);
        } catch (...) {
            // No waiter to answer it: the client sees its pipe break rather than wait for ever.
            ticket->End();
            throw;
        }
    });
    // Parked: the login answers it when it ends.
    if (status == ISessionLogin::Waiting)
        return true;
    response = Respond(status, sessionId, key.bytes);
    return response != nullptr;
}

}  // namespace Service
}  // namespace Tollbeck
