#include "coordinator/Session.h"

#include <cstring>
#include <exception>
#include <string>

#include <botan/filters.h>
#include <botan/pipe.h>
#include <botan/symkey.h>
#include <botan/system_rng.h>

#include "coordinator/Base64Text.h"
#include "coordinator/ICredentialComponent.h"
#include "coordinator/ICredentialSource.h"
#include "coordinator/WebService.h"
#include "core/MutexLock.h"
#include "core/String.h"
#include "core/Uri.h"
#include "core/net/WebHeaderCollection.h"
#include "core/xml/XmlDocument.h"

namespace Tollbeck {
namespace Service {

namespace {

const char Operation[] = "Login";
const char CipherName[] = "AES-128/CBC/PKCS7";
const char SessionIVHex[] = "7C4E2A9153B08FD61E37A5C2094B68DE";
const int64_t TicksPerDay = 864000000000LL;
const size_t RandomSize = 8;

void SystemRandomBytes(uint8_t* bytes, size_t count)
{
    Botan::system_rng().randomize(bytes, count);
}

const Session::Calls SystemCalls = {GetSystemTimeAsFileTime, SystemRandomBytes};

Botan::secure_vector<uint8_t> Decode(const Core::String& text)
{
    return Base64Text::Decode(text.data, static_cast<size_t>(text.Length()));
}

}  // namespace

Session::Session(ICredentialSource* owner, const SettingsKey& settings, const Calls* calls,
                 HANDLE cancelEvent)
    : owner(owner), settings(settings), calls(calls != nullptr ? calls : &SystemCalls),
      cancelEvent(cancelEvent), sessionId(0)
{
    SecureZeroMemory(sessionKey, sizeof(sessionKey));
}

Session::~Session()
{
    Logout();
}

void Session::Logout()
{
    Core::MutexLock guard(*this);
    Wipe();
}

void Session::Wipe()
{
    sessionId = 0;
    SecureZeroMemory(sessionKey, sizeof(sessionKey));
}

int32_t Session::GetSession(const Core::Uri& endpoint, uint64_t& id, uint8_t (&key)[KeySize])
{
    Core::MutexLock guard(*this);
    int32_t result = Held;
    if (sessionId == 0) {
        Wipe();
        // Whatever goes wrong, the pipe request still gets its answer.
        try {
            result = Login(endpoint);
        } catch (...) {
            result = AnswerFailed;
        }
        if (result != Held)
            Wipe();
    }
    if (sessionId != 0) {
        id = sessionId;
        memcpy(key, sessionKey, KeySize);
    }
    return result;
}

int32_t Session::Login(const Core::Uri& endpoint)
{
    ICredentialComponent* component = owner != nullptr ? owner->GetCredentialComponent() : nullptr;
    if (component == nullptr)
        return NoComponent;
    Core::Xml::XmlDocument credentials;
    if (!component->Fill(credentials))
        return FillFailed;

    WebService channel(endpoint, settings, cancelEvent);
    Core::Net::WebHeaderCollection request;
    Core::Net::WebHeaderCollection response;
    int32_t result = MapStatus(channel.Post(Operation, request, response, credentials));
    if (result != Held)
        return result;
    const Core::String login = response.Get("TK-Login");
    const Core::String challenge = response.Get("TK-Challenge");

    // The answer block lives in memory the crypto library wipes, like everything made from it.
    Botan::secure_vector<uint8_t> block(RandomSize);
    std::string answer;
    try {
        const Botan::secure_vector<uint8_t> opened = component->Open(Decode(challenge));
        calls->randomBytes(block.data(), RandomSize);
        FILETIME now;
        calls->getSystemTimeAsFileTime(&now);
        const int32_t day = DayNumber(now);
        block[2] = static_cast<uint8_t>(((day >> 8) & 0xFF) ^ block[7]);
        block[5] = static_cast<uint8_t>((day & 0xFF) ^ block[0]);
        block.insert(block.end(), opened.begin(), opened.end());
        const Botan::secure_vector<uint8_t> sealed = component->Seal(block);
        answer = Base64Text::Encode(sealed.data(), sealed.size());
    } catch (...) {
        answer.clear();
    }
    if (answer.empty())
        return AnswerFailed;

    request.Clear();
    response.Clear();
    request.Set("TK-Login", login);
    request.Set("TK-Response", answer.c_str());
    result = MapStatus(channel.Post(Operation, request, response, Core::Xml::XmlDocument()));
    if (result != Held)
        return result;

    try {
        const Botan::InitializationVector iv(SessionIVHex);
        // Decoded only to see that it is Base64; nothing else uses it.
        Decode(response.Get("TK-Verify"));
        const Botan::secure_vector<uint8_t> token = Decode(response.Get("TK-Session"));
        // Any block but 16 bytes is no AES-128 key: the library refuses it here.
        Botan::Pipe pipe(Botan::get_cipher(CipherName, Botan::SymmetricKey(block), iv, Botan::DECRYPTION));
        pipe.process_msg(token);
        const Botan::secure_vector<uint8_t> plain = pipe.read_all();
        if (plain.size() < sizeof(uint64_t) || block.size() != KeySize)
            return AnswerFailed;
        uint64_t id = 0;
        for (size_t i = 0; i < sizeof(uint64_t); ++i)
            id |= static_cast<uint64_t>(plain[i]) << (8 * i);
        // An id of 0 would tell the pipe client "success" with no session and a zero key.
        if (id == 0)
            return AnswerFailed;
        sessionId = id;
        memcpy(sessionKey, block.data(), KeySize);
        return Held;
    } catch (...) {
        return AnswerFailed;
    }
}

int32_t Session::MapStatus(int32_t status)
{
    switch (status) {
    case 200:
        return Held;
    case 400:
        return BadRequest;
    case 408:
        return RequestTimeout;
    case 0:
    case 503:
        return NoAnswer;
    default:
        return OtherStatus;
    }
}

int32_t Session::DayNumber(const FILETIME& utc)
{
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
    return static_cast<int32_t>(ticks / TicksPerDay - DayOffset);
}

}  // namespace Service
}  // namespace Tollbeck
