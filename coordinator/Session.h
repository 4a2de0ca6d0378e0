#ifndef COORDINATOR_SESSION_H
#define COORDINATOR_SESSION_H

#include <cstddef>
#include <cstdint>

#include "coordinator/SettingsKey.h"
#include "core/Mutex.h"
#include "core/win32/Windows.h"

namespace Core {
class Uri;
}  // namespace Core

namespace Tollbeck {
namespace Service {

class ICredentialSource;

// The coordinator's one session with the maker's web service: a 64-bit id (0: none) and a
// 16-byte key, got by a two-step login over the web-service channel (operation "Login"
// both times). Exchange 1 sends the credential document and receives TK-Login and
// TK-Challenge; the answer block (8 random bytes, two of them mixed with the day number,
// then the opened challenge) is sealed and sent in TK-Response with TK-Login; exchange 2
// answers TK-Verify and TK-Session, the session plaintext under the answer block as key.
// The answer block becomes the session key.
//
// Every operation takes the session's lock (re-entrant) and holds it across a login, both
// exchanges included: concurrent callers wait and then share the first one's session, or
// try again after its failure. Nothing is thrown; failures are the codes below. The key is
// wiped on Logout, at the start of every login and in the destructor.
class Session : private Core::Mutex
{
public:
    static constexpr int32_t Held = 1;
    static constexpr int32_t FillFailed = 5;
    static constexpr int32_t NoComponent = 10;
    static constexpr int32_t AnswerFailed = 13;    // challenge or session answer
    static constexpr int32_t OtherStatus = 21;     // any status but those below
    static constexpr int32_t BadRequest = 23;      // 400
    static constexpr int32_t NoAnswer = 24;        // no answer, or 503
    static constexpr int32_t RequestTimeout = 25;  // 408
    static constexpr uint32_t KeySize = 16;
    // Subtracted from the days since 1601-01-01 (UTC) to make the day number; the maker's
    // server holds the same value.
    static constexpr int32_t DayOffset = 146097;

    // The clock and the random bytes of the answer block, swappable so a test can know them.
    struct Calls
    {
        void(WINAPI* getSystemTimeAsFileTime)(LPFILETIME time);
        // Fills count bytes; throws when it cannot.
        void (*randomBytes)(uint8_t* bytes, size_t count);
    };

    // owner is not owned and outlives the session; settings go to the web-service channel.
    // calls null means the system clock and the crypto library's system generator.
    // cancelEvent (not owned, may be null, open for the session's life) goes to the channel:
    // once signalled, a login in flight ends at once with NoAnswer, and so does every later one.
    explicit Session(ICredentialSource* owner, const SettingsKey& settings = SettingsKey(),
                     const Calls* calls = nullptr, HANDLE cancelEvent = nullptr);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Drops the session; no network call.
    void Logout();
    // Logs in at endpoint unless a session is held. 1 with id and key written when one is
    // held afterwards; otherwise the login's code, and the outputs are left alone.
    int32_t GetSession(const Core::Uri& endpoint, uint64_t& id, uint8_t (&key)[KeySize]);

    // The login code for an exchange's HTTP status: Held (1) for 200, to go on.
    static int32_t MapStatus(int32_t status);
    // (days since 1601-01-01 of a UTC FILETIME) - DayOffset, as 32 bits.
    static int32_t DayNumber(const FILETIME& utc);

private:
    // The two exchanges; the lock is held by the caller.
    int32_t Login(const Core::Uri& endpoint);
    void Wipe();

    ICredentialSource* owner;  // not owned: the service object
    SettingsKey settings;
    const Calls* calls;  // not owned: a static table
    HANDLE cancelEvent;  // not owned
    // Guarded by the session's own lock.
    uint64_t sessionId;
    uint8_t sessionKey[KeySize];
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_SESSION_H
