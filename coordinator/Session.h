#ifndef COORDINATOR_SESSION_H
#define COORDINATOR_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "coordinator/LoginOutcome.h"
#include "coordinator/SettingsKey.h"
#include "core/Mutex.h"
#include "core/win32/ScopedHandle.h"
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
// One login answers everyone who waits for it. Join hands a waiter to the login under way, or
// starts one; the logins run one at a time on the session's own thread (made by the first
// Join that needs it, ended by Stop), so no caller ever waits for a login: each waiter is
// told of its outcome (the session, or the failure code) when it ends, and a request that
// comes after that starts the next login. Nothing is thrown; failures are the codes below.
//
// Threads and locks: the session's lock (re-entrant) guards the session, the waiters and the
// login asked for; it is held only briefly, never across a login and never while a waiter
// is told or the login thread is waited for. The key is wiped on Logout, at the start of
// every login and in the destructor.
class Session : private Core::Mutex
{
public:
    static constexpr int32_t NotHeld = 0;  // HeldSession: no session yet, a login is needed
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
    // Blocks: Stop, then Logout.
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Drops the session; no network call.
    void Logout();
    // Never waits for a login: Held with the session's id and key when one is held, NoAnswer
    // once stopped, otherwise NotHeld (a login is needed) with the outputs left alone.
    int32_t HeldSession(uint64_t& id, uint8_t (&key)[KeySize]);
    // waiter joins the login under way, or starts one at endpoint, and is told of its outcome
    // on the login thread when it ends. It is told at once, on the caller's thread, when the
    // outcome is known already: the held session, NoAnswer once stopped or when the login
    // thread cannot be made. Any thread.
    void Join(const Core::Uri& endpoint, LoginWaiter waiter);
    // Blocks until the login under way has ended and its waiters were told (set the cancel
    // event first: the login ends at once then; it waits out the exchanges' time-outs
    // otherwise), then ends the login thread. From then on no login starts: Join tells
    // NoAnswer at once and HeldSession answers it. Any number of times; one caller at a
    // time, never a waiter.
    void Stop();

    // The login code for an exchange's HTTP status: Held (1) for 200, to go on.
    static int32_t MapStatus(int32_t status);
    // (days since 1601-01-01 of a UTC FILETIME) - DayOffset, as 32 bits.
    static int32_t DayNumber(const FILETIME& utc);

private:
    static DWORD WINAPI LoginThreadProc(void* session);
    // The login thread: runs each login a Join asked for and tells its waiters, until Stop.
    // Takes the lock only to take the login's endpoint and, afterwards, its waiters.
    void LoginThread_();
    // The login's outcome, exceptions passing through it included.
    int32_t LoginOnce(const Core::Uri& endpoint);
    // The two exchanges; runs without the lock and takes it only to keep the session.
    int32_t Login(const Core::Uri& endpoint);
    // The lock is held by the caller.
    void Wipe();

    ICredentialSource* owner;  // not owned: the service object
    SettingsKey settings;
    const Calls* calls;  // not owned: a static table
    HANDLE cancelEvent;  // not owned
    // Auto-reset: a login was asked for, or Stop wants the login thread to end.
    Core::Win32::ScopedHandle wake;
    // Guarded by the session's own lock.
    uint64_t sessionId;
    uint8_t sessionKey[KeySize];
    bool stopped;
    // Those waiting for the login under way, or asked for: none while no login is.
    std::vector<LoginWaiter> waiters;
    // Where the login asked for logs in; taken by the login thread when it begins.
    std::unique_ptr<Core::Uri> endpoint;
    // The login thread: made by the first Join that needs it; joined and closed by Stop.
    Core::Win32::ScopedHandle thread;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_SESSION_H
