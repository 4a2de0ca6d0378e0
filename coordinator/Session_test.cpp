#include "coordinator/Session.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/Base64Text.h"
#include "coordinator/CredentialLibrary.h"
#include "coordinator/ICredentialSource.h"
#include "core/ManualResetEvent.h"
#include "core/Uri.h"
#include "testing/CredentialComponentDouble.h"
#include "testing/HexBytes.h"
#include "testing/ScratchRegistryKey.h"
#include "testing/SilentHttpServer.h"
#include "testing/WebServiceStandIn.h"

namespace Tollbeck {
namespace Service {
namespace {

using Testing::CredentialComponentDouble;
using Testing::ToHex;
using Testing::WebServiceStandIn;
typedef CredentialComponentDouble::Mode Mode;

const uint64_t NoId = 0xFFFFFFFFFFFFFFFFull;

// What one waiter was told; the id and key start as markers that show they were left alone
// (they are taken only from a session).
struct Outcome
{
    int32_t result = 0;
    uint64_t id = NoId;
    uint8_t key[Session::KeySize];
    DWORD threadId = 0;  // of the thread that told it

    Outcome() { memset(key, 0xEE, sizeof(key)); }
    bool Untouched() const
    {
        for (uint8_t byte : key) {
            if (byte != 0xEE)
                return false;
        }
        return id == NoId;
    }
    std::string KeyHex() const { return ToHex(key, sizeof(key)); }
};

// A session request's stand-in: joins the session's login and keeps what it is told. Shared
// with the waiter, so a waiter told after the test gave up never writes into freed memory.
class Asker
{
public:
    Asker() : state(std::make_shared<State>()) {}

    void Join(Session& session, const Core::Uri& endpoint)
    {
        std::shared_ptr<State> shared = state;
        session.Join(endpoint, [shared](const LoginOutcome& told) {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->outcome.result = static_cast<int32_t>(told.status);
            if (told.status == Session::Held) {
                shared->outcome.id = told.sessionId;
                memcpy(shared->outcome.key, told.key, Session::KeySize);
            }
            shared->outcome.threadId = GetCurrentThreadId();
            ++shared->times;
            shared->told.Set();
        });
    }
    bool Told(DWORD milliseconds = 60000) { return state->told.WaitOne(static_cast<int32_t>(milliseconds)); }
    Outcome Get() const
    {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->outcome;
    }
    int Times() const
    {
        std::lock_guard<std::mutex> guard(state->lock);
        return state->times;
    }

private:
    struct State
    {
        std::mutex lock;
        Outcome outcome;
        int times = 0;
        Core::ManualResetEvent told{false};
    };
    std::shared_ptr<State> state;
};

// Joins the login (or takes the held session) and waits to be told, as a request does.
Outcome Get(Session& session, const Core::Uri& endpoint)
{
    Asker asker;
    asker.Join(session, endpoint);
    EXPECT_TRUE(asker.Told()) << "the waiter was not told within a minute";
    return asker.Get();
}

// The clock of the answer block, recorded so a test can mix the day number itself; and fixed
// random bytes.
struct RecordedCalls
{
    static void WINAPI Clock(LPFILETIME time)
    {
        GetSystemTimeAsFileTime(time);
        if (daysAhead != 0) {
            ULARGE_INTEGER value;
            value.LowPart = time->dwLowDateTime;
            value.HighPart = time->dwHighDateTime;
            value.QuadPart += static_cast<uint64_t>(daysAhead) * 864000000000ULL;
            time->dwLowDateTime = value.LowPart;
            time->dwHighDateTime = value.HighPart;
        }
        last = *time;
    }
    static void Random(uint8_t* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            bytes[i] = static_cast<uint8_t>(0xA1 + 0x11 * i);
    }
    static FILETIME last;
    static int daysAhead;
};
FILETIME RecordedCalls::last;
int RecordedCalls::daysAhead = 0;
const Session::Calls FixedCalls = {RecordedCalls::Clock, RecordedCalls::Random};

TEST(SessionStatusTest, StatusMapping)
{
    const struct
    {
        int32_t status;
        int32_t code;
    } rows[] = {{200, 1},  {400, 23}, {408, 25}, {0, 24},  {503, 24},
                {500, 21}, {404, 21}, {403, 21}, {302, 21}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.status);
        EXPECT_EQ(row.code, Session::MapStatus(row.status));
    }
}

TEST(SessionStatusTest, DayNumberCountsDaysSince1601LessTheOffset)
{
    FILETIME time;
    time.dwLowDateTime = 0;
    time.dwHighDateTime = 0;
    EXPECT_EQ(-Session::DayOffset, Session::DayNumber(time));
    // 2024-03-01 12:00 UTC: day 154181 since 1601-01-01.
    ULARGE_INTEGER value;
    value.QuadPart = 154181ULL * 864000000000ULL + 432000000000ULL;
    time.dwLowDateTime = value.LowPart;
    time.dwHighDateTime = value.HighPart;
    EXPECT_EQ(154181 - Session::DayOffset, Session::DayNumber(time));
}

TEST(SessionStatusTest, NoCredentialComponentGivesTenWithoutARequest)
{
    CredentialComponentDouble source(Mode::Absent);
    Session session(&source);
    // Nothing listens here; a request would show as 24.
    Core::Uri endpoint(
        ("http://127.0.0.1:" + std::to_string(WebServiceStandIn::ClosedPort()) + "/login").c_str());
    const Outcome outcome = Get(session, endpoint);
    EXPECT_EQ(10, outcome.result);
    EXPECT_TRUE(outcome.Untouched());
}

// The session against the web-service stand-in's "/login"; every endpoint carries the
// test's tag, so the stand-in's request log shows this test's requests only.
class SessionTest : public ::testing::Test
{
protected:
    SessionTest() : settingsKey(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    void SetUp() override
    {
        ASSERT_TRUE(WebServiceStandIn::Find(port, why)) << why;
        tag = WebServiceStandIn::Tag(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    SettingsKey Settings() const { return SettingsKey(HKEY_CURRENT_USER, settingsKey.SubKeyPath().c_str()); }

    // "/login?tag=<tag><script>"; a part gives one case of a table a tag of its own.
    Core::Uri Endpoint(const std::string& script, const std::string& part = "") const
    {
        return Core::Uri(WebServiceStandIn::Url(port, "/login?tag=" + Tag(part) + script).c_str());
    }

    std::string Tag(const std::string& part) const { return part.empty() ? tag : tag + "-" + part; }

    std::vector<WebServiceStandIn::Request> Logged(const std::string& part = "")
    {
        std::vector<WebServiceStandIn::Request> requests;
        EXPECT_TRUE(WebServiceStandIn::Requests(port, "tag=" + Tag(part), requests, why)) << why;
        return requests;
    }

    // Tags of one width, so that no case's tag begins another's.
    static std::string Part(int number) { return "c" + std::to_string(100 + number); }

    // One case of a failure table under a tag of its own: a fresh component and session,
    // `attempts` calls that each give `code`, leave the outputs alone and make `requests`
    // requests (a failed login keeps nothing, so every call logs in again).
    void ExpectFailure(int number, Mode mode, const std::string& script, int32_t code, size_t requests,
                       int attempts = 1)
    {
        const std::string part = Part(number);
        CredentialComponentDouble credentials(mode);
        Session session(&credentials, Settings());
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            const Outcome outcome = Get(session, Endpoint(script, part));
            EXPECT_EQ(code, outcome.result);
            EXPECT_TRUE(outcome.Untouched());
            EXPECT_EQ(requests * attempt, Logged(part).size());
        }
    }

    Testing::ScratchRegistryKey settingsKey;
    int port = 0;
    std::string why;
    std::string tag;
};

TEST_F(SessionTest, FullLoginHoldsTheServersIdAndTheAnswerBlockAsKey)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings(), &FixedCalls);
    const Outcome outcome = Get(session, Endpoint("&id=81985529216486895"));

    ASSERT_EQ(1, outcome.result);
    EXPECT_EQ(81985529216486895ull, outcome.id);
    // The key is the answer block: the random bytes with the day number mixed into bytes 2
    // and 5, then the challenge as the component opened it.
    ASSERT_EQ(16u, credentials.sealedBlock.size());
    EXPECT_EQ(ToHex(credentials.sealedBlock.data(), 16), outcome.KeyHex());
    const int32_t day = Session::DayNumber(RecordedCalls::last);
    uint8_t random[8];
    RecordedCalls::Random(random, 8);
    random[2] = static_cast<uint8_t>(((day >> 8) & 0xFF) ^ random[7]);
    random[5] = static_cast<uint8_t>((day & 0xFF) ^ random[0]);
    EXPECT_EQ(ToHex(random, 8), outcome.KeyHex().substr(0, 16));

    std::vector<WebServiceStandIn::Request> logged = Logged();
    ASSERT_EQ(2u, logged.size());
    // Exchange 1: the credential document as body, the operation in TK-Operation.
    EXPECT_EQ(0u, logged[0].line.find("POST /login?tag="));
    EXPECT_EQ(STAND_IN_CREDENTIALS, logged[0].body);
    EXPECT_EQ(std::vector<std::string>{"Login"}, logged[0].Values("TK-Operation"));
    EXPECT_TRUE(logged[0].Values("TK-Response").empty());
    // Exchange 2: no body; TK-Login echoed (the stand-in refuses an unknown one); TK-Response
    // on one line, the sealed block, which un-seals to the key.
    EXPECT_EQ("", logged[1].body);
    EXPECT_EQ(std::vector<std::string>{"Login"}, logged[1].Values("TK-Operation"));
    ASSERT_EQ(1u, logged[1].Values("TK-Login").size());
    EXPECT_EQ('L', logged[1].Values("TK-Login")[0][0]);
    ASSERT_EQ(1u, logged[1].Values("TK-Response").size());
    const std::string response = logged[1].Values("TK-Response")[0];
    EXPECT_EQ(std::string::npos, response.find_first_of("\r\n "));
    const Botan::secure_vector<uint8_t> sealed = Base64Text::Decode(response.data(), response.size());
    EXPECT_EQ(Base64Text::Encode(sealed.data(), sealed.size()), response);
    const Botan::secure_vector<uint8_t> unsealed = CredentialComponentDouble::Unseal(sealed);
    EXPECT_EQ(outcome.KeyHex(), ToHex(unsealed.data(), unsealed.size()));
}

TEST_F(SessionTest, DayNumberOffByDaysIsRefusedByTheServer)
{
    CredentialComponentDouble credentials;
    RecordedCalls::daysAhead = 3;
    Session session(&credentials, Settings(), &FixedCalls);
    const Outcome outcome = Get(session, Endpoint(""));
    RecordedCalls::daysAhead = 0;
    // The stand-in answers 403 "day number not mixed in".
    EXPECT_EQ(21, outcome.result);
    EXPECT_TRUE(outcome.Untouched());
    EXPECT_EQ(2u, Logged().size());
}

TEST_F(SessionTest, ChallengeWithJunkCharactersOpensLikeTheCleanText)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Outcome outcome = Get(session, Endpoint("&challenge=junk"));
    EXPECT_EQ(1, outcome.result);
    EXPECT_NE(NoId, outcome.id);
}

TEST_F(SessionTest, StatusOfEitherExchangeGivesItsCode)
{
    struct Row
    {
        const char* fault;
        int32_t code;
    };
    const Row rows[] = {{"400", 23}, {"408", 25}, {"503", 24}, {"500", 21}, {"404", 21}, {"drop", 24}};
    int number = 0;
    for (int exchange = 1; exchange <= 2; ++exchange) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string("exchange ") + std::to_string(exchange) + ": " + row.fault);
            ExpectFailure(++number, Mode::Normal, "&ex" + std::to_string(exchange) + "=" + row.fault,
                          row.code, static_cast<size_t>(exchange));
        }
    }
}

TEST_F(SessionTest, ClosedPortGivesTwentyFour)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint(
        ("http://127.0.0.1:" + std::to_string(WebServiceStandIn::ClosedPort()) + "/login").c_str());
    const Outcome outcome = Get(session, endpoint);
    EXPECT_EQ(24, outcome.result);
    EXPECT_TRUE(outcome.Untouched());
}

TEST_F(SessionTest, SessionAnswerThatFailsGivesThirteenAndNoSession)
{
    struct Row
    {
        const char* label;
        const char* script;
        Mode mode;
    };
    const Row rows[] = {
        {"wrong padding", "&session=badpad", Mode::Normal},
        {"not a multiple of 16 bytes", "&session=partial", Mode::Normal},
        {"TK-Session missing", "&session=missing", Mode::Normal},
        {"plaintext of 7 bytes", "&session=short", Mode::Normal},
        {"session id 0", "&session=zero", Mode::Normal},
        {"challenge opened to 7 bytes", "&verify=skip", Mode::OpenGivesSevenBytes},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Both exchanges are made: the failure is in the last step. No session is kept, so
        // the second call logs in again.
        ExpectFailure(++number, row.mode, row.script, 13, 2, 2);
    }
}

TEST_F(SessionTest, CredentialFailuresStopTheLoginWhereTheyHappen)
{
    struct Row
    {
        const char* label;
        Mode mode;
        int32_t code;
        size_t requests;
    };
    const Row rows[] = {
        {"no component", Mode::Absent, 10, 0},
        {"fill fails", Mode::FillFails, 5, 0},
        {"open throws", Mode::OpenThrows, 13, 1},
        {"seal throws", Mode::SealThrows, 13, 1},
        {"seal gives nothing", Mode::SealGivesNothing, 13, 1},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ExpectFailure(++number, row.mode, "", row.code, row.requests);
    }
}

TEST_F(SessionTest, SessionIsKeptUntilLogout)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint = Endpoint("&id=4660");
    const Outcome first = Get(session, endpoint);
    const Outcome second = Get(session, endpoint);
    ASSERT_EQ(1, first.result);
    EXPECT_EQ(1, second.result);
    EXPECT_EQ(4660u, second.id);
    EXPECT_EQ(first.KeyHex(), second.KeyHex());
    EXPECT_EQ(2u, Logged().size());
    EXPECT_EQ(1, credentials.fills);

    session.Logout();
    const Outcome third = Get(session, endpoint);
    EXPECT_EQ(1, third.result);
    EXPECT_EQ(4u, Logged().size());
    // A new login, a new answer block.
    EXPECT_NE(first.KeyHex(), third.KeyHex());
}

TEST_F(SessionTest, FailedLoginIsTriedAgainByTheNextCall)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint = Endpoint("&ex1=503&times=1&id=77");
    EXPECT_EQ(24, Get(session, endpoint).result);
    const Outcome second = Get(session, endpoint);
    EXPECT_EQ(1, second.result);
    EXPECT_EQ(77u, second.id);
    EXPECT_EQ(3u, Logged().size());
}

// The component the service loads: the stand-in DLL beside the program.
class LibrarySource : public ICredentialSource
{
public:
    LibrarySource() : library(CredentialLibrary::Load(CredentialLibrary::ProgramFolder())) {}
    ICredentialComponent* GetCredentialComponent() override { return library.get(); }

    std::unique_ptr<CredentialLibrary> library;
};

TEST_F(SessionTest, StandInComponentLogsIn)
{
    LibrarySource source;
    ASSERT_TRUE(source.library);
    Session session(&source, Settings());
    const Outcome outcome = Get(session, Endpoint("&id=5"));
    EXPECT_EQ(1, outcome.result);
    EXPECT_EQ(5u, outcome.id);
}

// A login held in flight (its credential step waits for the test) while `count` askers join:
// the first starts it, the others join it.
class HeldLogin
{
public:
    HeldLogin(CredentialComponentDouble& credentials, int count) : askers(count)
    {
        credentials.fillGate = gate.Handle();
        credentials.filling = filling.Handle();
    }
    ~HeldLogin() { gate.Set(); }

    ::testing::AssertionResult JoinAll(Session& session, const Core::Uri& endpoint)
    {
        askers[0].Join(session, endpoint);
        if (!filling.WaitOne(20000))
            return ::testing::AssertionFailure() << "the login did not begin";
        for (size_t i = 1; i < askers.size(); ++i)
            askers[i].Join(session, endpoint);
        for (const Asker& asker : askers) {
            if (asker.Times() != 0)
                return ::testing::AssertionFailure() << "a waiter was told before the login ended";
        }
        return ::testing::AssertionSuccess();
    }
    // Lets the login go on and waits for every asker to be told.
    ::testing::AssertionResult Release()
    {
        gate.Set();
        for (size_t i = 0; i < askers.size(); ++i) {
            if (!askers[i].Told())
                return ::testing::AssertionFailure() << "asker " << i << " was not told";
        }
        return ::testing::AssertionSuccess();
    }

    std::vector<Asker> askers;

private:
    Core::ManualResetEvent gate{false};
    Core::ManualResetEvent filling{false};
};

TEST_F(SessionTest, RequestsThatComeDuringALoginTakeItsSessionWithoutLoggingInAgain)
{
    const int Askers = 300;
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint = Endpoint("&id=99");
    HeldLogin held(credentials, Askers);
    ASSERT_TRUE(held.JoinAll(session, endpoint));
    uint64_t id = NoId;
    uint8_t key[Session::KeySize];
    EXPECT_EQ(Session::NotHeld, session.HeldSession(id, key));
    ASSERT_TRUE(held.Release());

    const DWORD self = GetCurrentThreadId();
    const Outcome first = held.askers[0].Get();
    for (const Asker& asker : held.askers) {
        const Outcome outcome = asker.Get();
        EXPECT_EQ(1, outcome.result);
        EXPECT_EQ(99u, outcome.id);
        EXPECT_EQ(first.KeyHex(), outcome.KeyHex());
        EXPECT_EQ(1, asker.Times());
        // Told on the login's own thread, the same for all.
        EXPECT_NE(self, outcome.threadId);
        EXPECT_EQ(first.threadId, outcome.threadId);
    }
    printf("%d requests during one login: %d credential fills, %zu web requests\n", Askers, credentials.fills,
           Logged().size());
    EXPECT_EQ(1, credentials.fills);
    EXPECT_EQ(2u, Logged().size());
    EXPECT_EQ(Session::Held, session.HeldSession(id, key));
    EXPECT_EQ(99u, id);
    EXPECT_EQ(first.KeyHex(), ToHex(key, sizeof(key)));
}

// Each waiting request takes the failure of the login it waited for, instead of logging in
// again in turn; only a request that comes after that failure starts the next login.
TEST_F(SessionTest, AFailedLoginAnswersEveryoneWhoWaitedAndOnlyALaterRequestLogsInAgain)
{
    const int Askers = 6;
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint = Endpoint("&ex1=503&times=1&id=77");
    {
        HeldLogin held(credentials, Askers);
        ASSERT_TRUE(held.JoinAll(session, endpoint));
        ASSERT_TRUE(held.Release());
        for (const Asker& asker : held.askers) {
            EXPECT_EQ(24, asker.Get().result);
            EXPECT_TRUE(asker.Get().Untouched());
        }
        EXPECT_EQ(1, credentials.fills);
        EXPECT_EQ(1u, Logged().size());
    }
    credentials.fillGate = nullptr;
    const Outcome later = Get(session, endpoint);
    EXPECT_EQ(1, later.result);
    EXPECT_EQ(77u, later.id);
    EXPECT_EQ(2, credentials.fills);
    EXPECT_EQ(3u, Logged().size());
}

TEST_F(SessionTest, AHeldSessionIsToldAtOnceOnTheAskersThread)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint = Endpoint("&id=4661");
    const Outcome first = Get(session, endpoint);
    ASSERT_EQ(1, first.result);

    Asker asker;
    asker.Join(session, endpoint);
    // Told before Join returned, on this thread.
    ASSERT_EQ(1, asker.Times());
    const Outcome held = asker.Get();
    EXPECT_EQ(GetCurrentThreadId(), held.threadId);
    EXPECT_EQ(1, held.result);
    EXPECT_EQ(4661u, held.id);
    EXPECT_EQ(first.KeyHex(), held.KeyHex());
    EXPECT_EQ(1, credentials.fills);
    EXPECT_EQ(2u, Logged().size());
}

// The stop during a login that would wait for minutes: the cancel ends it, every waiter is
// told 24, Stop returns within seconds, and later requests are told 24 at once.
TEST_F(SessionTest, StopTellsTheWaitersOfTheLoginInFlightAndRefusesLaterOnes)
{
    const int Askers = 50;
    Testing::SilentHttpServer silent;
    ASSERT_NE(0, silent.Port());
    Core::ManualResetEvent cancel(false);
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings(), nullptr, cancel.Handle());
    const Core::Uri endpoint(("http://127.0.0.1:" + std::to_string(silent.Port()) + "/login").c_str());
    std::vector<Asker> askers(Askers);
    for (Asker& asker : askers)
        asker.Join(session, endpoint);
    // The login's first exchange is on its way and will never be answered.
    ASSERT_TRUE(silent.AcceptOne(20000));

    const DWORD start = GetTickCount();
    cancel.Set();
    session.Stop();
    const DWORD spent = GetTickCount() - start;
    printf("Stop with %d waiters on a silent login took %lu ms\n", Askers, static_cast<unsigned long>(spent));
    EXPECT_LT(spent, 10000u);
    for (const Asker& asker : askers) {
        ASSERT_EQ(1, asker.Times());
        EXPECT_EQ(24, asker.Get().result);
    }
    EXPECT_FALSE(silent.AcceptOne(0)) << "a second login";

    Asker late;
    late.Join(session, endpoint);
    ASSERT_EQ(1, late.Times());
    EXPECT_EQ(24, late.Get().result);
    EXPECT_EQ(GetCurrentThreadId(), late.Get().threadId);
    uint64_t id = NoId;
    uint8_t key[Session::KeySize];
    EXPECT_EQ(Session::NoAnswer, session.HeldSession(id, key));
    EXPECT_EQ(NoId, id);
    session.Stop();
}

TEST_F(SessionTest, AStoppedSessionAnswersItsHeldSessionNoMore)
{
    CredentialComponentDouble credentials;
    Session session(&credentials, Settings());
    const Core::Uri endpoint = Endpoint("&id=12");
    ASSERT_EQ(1, Get(session, endpoint).result);
    session.Stop();
    uint64_t id = NoId;
    uint8_t key[Session::KeySize];
    EXPECT_EQ(Session::NoAnswer, session.HeldSession(id, key));
    EXPECT_EQ(24, Get(session, endpoint).result);
    EXPECT_EQ(2u, Logged().size());
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
