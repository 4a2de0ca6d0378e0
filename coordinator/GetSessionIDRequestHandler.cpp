#include "coordinator/GetSessionIDRequestHandler.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <new>

#include "coordinator/Client.h"
#include "coordinator/ISessionLogin.h"
#include "core/ManualResetEvent.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"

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
    uint32_t status = SessionHeld;
    // Until requests can be parked, a request waits on its own thread for the login it joined.
    Core::ManualResetEvent told(false);
    const ISessionLogin::Park park = [&] {
        return LoginWaiter([&](const LoginOutcome& outcome) {
            status = outcome.status;
            sessionId = outcome.sessionId;
            memcpy(key.bytes, outcome.key, sizeof(key.bytes));
            told.Set();
        });
    };
    const uint32_t now = service->Login(sessionId, key.bytes, park);
    if (now == ISessionLogin::Waiting)
        told.WaitOne();
    else
        status = now;
    response = Respond(status, sessionId, key.bytes);
    return response != nullptr;
}

}  // namespace Service
}  // namespace Tollbeck
