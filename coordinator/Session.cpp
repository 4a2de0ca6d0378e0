#include "coordinator/Session.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
      cancelEvent(cancelEvent), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)), sessionId(0),
      stopped(false)
{
    SecureZeroMemory(sessionKey, sizeof(sessionKey));
}

Session::~Session()
{
    Stop();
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

int32_t Session::HeldSession(uint64_t& id, uint8_t (&key)[KeySize])
{
    Core::MutexLock guard(*this);
    if (stopped)
        return NoAnswer;
    if (sessionId == 0)
        return NotHeld;
    id = sessionId;
    memcpy(key, sessionKey, KeySize);
    return Held;
}

void Session::Join(const Core::Uri& at, LoginWaiter waiter)
{
    LoginOutcome known(static_cast<uint32_t>(NoAnswer));
    {
        Core::MutexLock guard(*this);
        if (!stopped && sessionId != 0) {
            known.status = Held;
            known.sessionId = sessionId;
            memcpy(known.key, sessionKey, KeySize);
        } else if (!stopped) {
            try {
                // Room first, so that the waiter is never lost half-way: from here on nothing throws.
                waiters.reserve(waiters.size() + 1);
                std::unique_ptr<Core::Uri> target(waiters.empty() ? new Core::Uri(at) : nullptr);
                if (!thread.IsValid() && wake.IsValid())
                    thread.Reset(CreateThread(nullptr, 0, LoginThreadProc, this, 0, nullptr));
                if (thread.IsValid()) {
                    if (target)
                        endpoint = std::move(target);
                    waiters.push_back(std::move(waiter));
                    if (waiters.size() == 1)
                        SetEvent(wake.Get());
                    return;
                }
                // No thread to log in on: the request is answered as a login without an answer.
            } catch (...) {
                // No memory for the waiter or the endpoint: the same.
            }
        }
    }
    waiter(known);
}

void Session::Stop()
{
    {
        Core::MutexLock guard(*this);
        stopped = true;
    }
    // Once stopped, no Join makes a thread: the handle is this caller's to wait for.
    if (!thread.IsValid())
        return;
    SetEvent(wake.Get());
    // Ends when the login under way has ended (at once once the cancel event is set) and its
    // waiters were told.
    WaitForSingleObject(thread.Get(), INFINITE);
    thread.Reset();
}

DWORD WINAPI Session::LoginThreadProc(void* session)
{
    static_cast<Session*>(session)->LoginThread_();
    return 0;
}

void Session::LoginThread_()
{
    for (;;) {
        std::unique_ptr<Core::Uri> target;
        {
            Core::MutexLock guard(*this);
            if (waiters.empty() && stopped)
                return;
            if (!waiters.empty()) {
                target = std::move(endpoint);
                Wipe();
            }
        }
        if (!target) {
            // Nothing asked for: until a Join asks for a login, or Stop.
            if (WaitForSingleObject(wake.Get(), INFINITE) == WAIT_OBJECT_0)
                continue;
            // Not with the session's own event; were it so, no login could be waited for.
            Core::MutexLock guard(*this);
            stopped = true;
        }
        LoginOutcome outcome(static_cast<uint32_t>(target ? LoginOnce(*target) : NoAnswer));
        std::vector<LoginWaiter> told;
        {
            Core::MutexLock guard(*this);
            if (outcome.status == Held) {
                outcome.sessionId = sessionId;
                memcpy(outcome.key, sessionKey, KeySize);
            } else {
                Wipe();
            }
            // The login has ended: whoever joins from now on starts the next one.
            told.swap(waiters);
        }
        for (LoginWaiter& waiter : told)
            waiter(outcome);
    }
}

int32_t Session::LoginOnce(const Core::Uri& at)
{
    // Whatever goes wrong, every waiting request still gets its answer.
    try {
        return Login(at);
    } catch (...) {
        return AnswerFailed;
    }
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
        Core::MutexLock guard(*this);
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
