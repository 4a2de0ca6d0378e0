#include "coordinator/GetSessionIDRequestHandler.h"

#include "core/win32/Windows.h"

#include <new>

#include "coordinator/Client.h"
#include "coordinator/ISessionLogin.h"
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

bool GetSessionIDRequestHandler::Handle(ITollbeckMessage* request, ITollbeckMessage*& response)
{
    ISessionLogin* service = client->GetService();
    if (service == nullptr)
        return false;

    uint64_t sessionId = 0;
    KeyCopy key;
    const uint32_t status = service->Login(sessionId, key.bytes);
    if (status == SessionHeld)
        response = new (std::nothrow) GetSessionIDResponseMessage(sessionId, key.bytes);
    else
        response = new (std::nothrow) ErrorResponseMessage(status, L"");
    return response != nullptr;
}

}  // namespace Service
}  // namespace Tollbeck
