#include "protocol/PipeListener.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/PipeExchange.h"
#include "testing/PipeNameSquatter.h"
#include "testing/PipeResultCount.h"
#include "testing/PipeTimeouts.h"
#include "testing/PipeTestNames.h"
#include "testing/ProcessThreadCount.h"
#include "testing/StdoutCapture.h"
#include "testing/TextPipeServer.h"

namespace Tollbeck {
namespace {

using Testing::PipeExchange;
using Testing::TextClient;
using Testing::TextServer;
using Testing::TextServerLog;
using Testing::TextServerSettings;

const DWORD Timeout = 10000;

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

TEST(PipeListenerTest, NewListenerIsAFactoryAndHooks)
{
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, TextServerSettings(), log);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(1u, log.Count("listening " + Narrow(name))) << log.Text();

    // Both connections live at once: the second takes the instance the first accept opened.
    TextClient first;
    TextClient second;
    ASSERT_TRUE(first.Connect(name, Timeout)) << first.LastError();
    ASSERT_TRUE(second.Connect(name, Timeout)) << second.LastError();
    EXPECT_EQ("ECHO hello", first.Exchange("hello"));
    EXPECT_EQ("ECHO world", second.Exchange("world"));
    EXPECT_EQ("ECHO again", first.Exchange("again"));

    // A client that leaves ends its connection: its read fails (or, had it left before the
    // next read began, that read could not begin), then the disposal thread deletes it.
    first.Close();
    second.Close();
    EXPECT_TRUE(log.WaitFor("deleted", 2, Timeout)) << log.Text();
    EXPECT_EQ(2u, log.CountStartingWith("receive failed: ") + log.CountStartingWith("stopping: "))
        << log.Text();

    server.Stop();
    EXPECT_FALSE(server.Start());
    EXPECT_EQ(1u, log.CountStartingWith("listening ")) << log.Text();
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), Testing::PipeOpenError(name));
}

TEST(PipeListenerTest, StartIsRefusedTwiceAndWithoutAnInstance)
{
    TextServerLog log;
    TextServer server(Testing::TextPipeNameForTest(), TextServerSettings(), log);
    ASSERT_TRUE(server.Start());
    EXPECT_FALSE(server.Start());

    TextServer nowhere(L"\\\\.\\notapipe\\Vantrel Test", TextServerSettings(), log);
    EXPECT_FALSE(nowhere.Start());
    EXPECT_EQ(1u, log.CountStartingWith("listening ")) << log.Text();
}

TEST(PipeListenerTest, FailedHandOverIsReportedAndTheNextClientIsServed)
{
    TextServerLog log;
    TextServerSettings settings;
    settings.refuse = 1;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, settings, log);
    ASSERT_TRUE(server.Start());

    TextClient refused;
    ASSERT_TRUE(refused.Connect(name, Timeout)) << refused.LastError();
    EXPECT_EQ("<Closed>", refused.Read());
    EXPECT_EQ(1u, log.Count("failed hand-over: refused by the factory")) << log.Text();

    TextClient served;
    ASSERT_TRUE(served.Connect(name, Timeout)) << served.LastError();
    EXPECT_EQ("ECHO next", served.Exchange("next"));
    EXPECT_EQ(0u, log.Count("deleted")) << log.Text();
}

TEST(PipeListenerTest, StopEndsEveryConnection)
{
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, TextServerSettings(), log);
    ASSERT_TRUE(server.Start());
    TextClient clients[3];
    for (TextClient& client : clients) {
        ASSERT_TRUE(client.Connect(name, Timeout)) << client.LastError();
        ASSERT_EQ("ECHO up", client.Exchange("up"));
    }

    server.Stop();
    EXPECT_EQ(3u, log.Count("deleted")) << log.Text();
    for (TextClient& client : clients)
        EXPECT_EQ("<Closed>", client.Read());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), Testing::PipeOpenError(name));
}

DWORD WINAPI StartAgain(void* server)
{
    return static_cast<TextServer*>(server)->Start() ? 1 : 0;
}

// A connection the listener cannot take (its disposal has begun) is closed by the accept
// completion. The close waits up to 10 s for the client to read what the connection wrote;
// the listener's lock must not be held meanwhile, or nothing else could take it.
TEST(PipeListenerTest, RefusedConnectionIsClosedOutsideTheListenersLock)
{
    TextServerLog log;
    TextServerSettings settings;
    settings.greeting = "hello from the server";
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, settings, log);
    ASSERT_TRUE(server.Start());

    TextClient taken;
    ASSERT_TRUE(taken.Connect(name, Timeout)) << taken.LastError();
    EXPECT_EQ(settings.greeting, taken.Read());
    // The greeting was written under the listener's lock: once Start has had the lock, the
    // connection is the listener's.
    EXPECT_FALSE(server.Start());
    // From now on the listener's manager takes no connection.
    server.DisposeAll();
    EXPECT_EQ(1u, log.Count("deleted")) << log.Text();

    // This client reads nothing until the listener's lock has been taken again, after its
    // connection was made (and greeted it) inside the accept completion.
    TextClient refused;
    ASSERT_TRUE(refused.Connect(name, Timeout)) << refused.LastError();
    ASSERT_TRUE(log.WaitFor("greeted", 2, Timeout)) << log.Text();
    HANDLE starter = CreateThread(nullptr, 0, StartAgain, &server, 0, nullptr);
    ASSERT_NE(nullptr, starter) << "CreateThread " << GetLastError();
    const DWORD waited = WaitForSingleObject(starter, 30000);
    CloseHandle(starter);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "Start never got the listener's lock";
    // Had the lock been held through the close, the close would have given up on the client
    // and dropped the greeting by now.
    EXPECT_EQ(settings.greeting, refused.Read());
    EXPECT_EQ("<Closed>", refused.Read());
    // The refused connection is left undeleted by design (its deletion would wait for the
    // accept completion that made it).
    EXPECT_EQ(1u, log.Count("deleted")) << log.Text();
}

// A second server on a name already served is refused with a line naming the pipe, in this
// process as in any other (the name's mutex); the first goes on serving, and once it has
// stopped the name is free again.
TEST(PipeListenerTest, SecondServerOnTheSameNameIsRefused)
{
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer first(name, TextServerSettings(), log);
    TextServer second(name, TextServerSettings(), log);
    ASSERT_TRUE(first.Start());

    Testing::StdoutCapture capture;
    PipeListener::NameTaken taken = PipeListener::NameTaken::No;
    EXPECT_FALSE(second.Start(&taken));
    EXPECT_EQ(PipeListener::NameTaken::MutexHeld, taken);
    EXPECT_TRUE(PipeListener::AnotherServerListens(name.c_str()));
    const std::string printed = capture.Finish();
    const std::string line = "Another server is listening on " + Narrow(name) + "\r\n";
    EXPECT_EQ(line + line, printed);

    TextClient client;
    ASSERT_TRUE(client.Connect(name, Timeout)) << client.LastError();
    EXPECT_EQ("ECHO still here", client.Exchange("still here"));
    client.Close();
    EXPECT_EQ(1u, log.CountStartingWith("listening ")) << log.Text();

    first.Stop();
    Testing::StdoutCapture quiet;
    EXPECT_FALSE(PipeListener::AnotherServerListens(name.c_str()));
    EXPECT_EQ("", quiet.Finish());
    TextServer third(name, TextServerSettings(), log);
    EXPECT_TRUE(third.Start());
}

// A name someone else took before the start, by any of the routes open to a local user, is
// refused with the line and the reason; nothing of the squatter is touched (no client of ours
// reaches its instance), and once it lets go the name serves.
TEST(PipeListenerTest, NameTakenBeforeTheStartIsRefusedWithItsReason)
{
    using Hold = Testing::PipeNameSquatter::Hold;
    static const struct
    {
        const char* label;
        Hold hold;
        PipeListener::NameTaken taken;
    } rows[] = {
        {"an instance waiting for a client", Hold::ListeningInstance,
         PipeListener::NameTaken::InstanceExists},
        {"an instance with its client", Hold::BusyInstance, PipeListener::NameTaken::InstanceExists},
        {"the server mutex", Hold::Mutex, PipeListener::NameTaken::MutexHeld},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TextServerLog log;
        const std::wstring name = Testing::TextPipeNameForTest();
        {
            Testing::PipeNameSquatter squatter(name, row.hold);
            ASSERT_TRUE(squatter.Holding()) << "squatting: " << squatter.LastError();
            TextServer server(name, TextServerSettings(), log);
            Testing::StdoutCapture capture;
            PipeListener::NameTaken taken = PipeListener::NameTaken::No;
            EXPECT_FALSE(server.Start(&taken));
            EXPECT_EQ(row.taken, taken);
            EXPECT_EQ("Another server is listening on " + Narrow(name) + "\r\n", capture.Finish());
            EXPECT_EQ(0u, log.CountStartingWith("listening ")) << log.Text();
        }
        TextServer server(name, TextServerSettings(), log);
        PipeListener::NameTaken taken = PipeListener::NameTaken::MutexHeld;
        ASSERT_TRUE(server.Start(&taken));
        EXPECT_EQ(PipeListener::NameTaken::No, taken);
        TextClient client;
        ASSERT_TRUE(client.Connect(name, Timeout)) << client.LastError();
        EXPECT_EQ("ECHO served", client.Exchange("served"));
    }
}

TEST(PipeListenerTest, StartThatFailsForAnotherReasonSaysTheNameWasNotTaken)
{
    TextServerLog log;
    TextServer nowhere(L"\\\\.\\notapipe\\Vantrel Test", TextServerSettings(), log);
    Testing::StdoutCapture capture;
    PipeListener::NameTaken taken = PipeListener::NameTaken::MutexHeld;
    EXPECT_FALSE(nowhere.Start(&taken));
    EXPECT_EQ(PipeListener::NameTaken::No, taken);
    EXPECT_EQ("", capture.Finish());
}

TEST(PipeListenerTest, NameTakenTextNamesThePipeTheReasonAndWhatFollows)
{
    const wchar_t* pipe = L"\\\\.\\pipe\\Vantrel Mail Service";
    static const struct
    {
        PipeListener::NameTaken taken;
        const wchar_t* consequence;
        const wchar_t* expected;
    } rows[] = {
        {PipeListener::NameTaken::MutexHeld, L"The service does not start.",
         L"Another server is listening on \\\\.\\pipe\\Vantrel Mail Service: its server mutex "
         L"Global\\//./pipe/Vantrel Mail Service is held by another process. The service does not start."},
        {PipeListener::NameTaken::InstanceExists, nullptr,
         L"Another server is listening on \\\\.\\pipe\\Vantrel Mail Service: an instance of the pipe was "
         L"made by another process."},
        {PipeListener::NameTaken::FirstInstanceRefused, L"Then this.",
         L"Another server is listening on \\\\.\\pipe\\Vantrel Mail Service: the system refused its first "
         L"instance (another process has one). Then this."},
        {PipeListener::NameTaken::No, nullptr,
         L"Another server is listening on \\\\.\\pipe\\Vantrel Mail Service"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Narrow(row.expected));
        EXPECT_EQ(std::wstring(row.expected),
                  std::wstring(PipeListener::NameTakenText(pipe, row.taken, row.consequence).data));
    }
}

// The disposal's last resort as the listener records it: a line naming the pipe (and the
// connection the thread was ending) printed, and the same text handed to the owner's hook.
TEST(PipeListenerTest, TerminatedDisposalThreadIsPrintedAndHandedToTheHook)
{
    class Recording : public PipeListener
    {
    public:
        Recording(const wchar_t* name, std::vector<std::wstring>& texts)
            : PipeListener(name, 1024, MakeHooks(texts))
        {
        }
        void Record(Core::IDisposable* object) { OnThreadTerminated_(object); }

    private:
        static Hooks MakeHooks(std::vector<std::wstring>& texts)
        {
            Hooks hooks;
            hooks.createConnection = [](Core::Net::NamedPipe*) -> Core::IDisposable* { return nullptr; };
            hooks.threadTerminated = [&texts](const Core::UnicodeString& text) {
                texts.push_back(text.data);
            };
            return hooks;
        }
    };

    const std::wstring name = Testing::TextPipeNameForTest();
    std::vector<std::wstring> texts;
    Recording listener(name.c_str(), texts);
    struct Connection : Core::IDisposable
    {
        void Dispose() override {}
    } connection;
    Core::IDisposable* ending = &connection;
    char pointer[32];
    snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(ending));
    const std::string expected[] = {
        "The disposal thread of " + Narrow(name) + " did not stop in time and was terminated.",
        "The disposal thread of " + Narrow(name) +
            " did not stop in time and was terminated (it was ending "
            "connection " +
            pointer + ").",
    };

    Testing::StdoutCapture capture;
    listener.Record(nullptr);
    listener.Record(ending);
    EXPECT_EQ(expected[0] + "\r\n" + expected[1] + "\r\n", capture.Finish());
    ASSERT_EQ(2u, texts.size());
    EXPECT_EQ(expected[0], Narrow(texts[0]));
    EXPECT_EQ(expected[1], Narrow(texts[1]));
}

TEST(PipeListenerTest, ServerMutexNameIsGlobalWithoutBackslashes)
{
    const Core::UnicodeString name = PipeListener::ServerMutexName(L"\\\\.\\pipe\\Vantrel Mail Service");
    EXPECT_EQ(std::wstring(L"Global\\//./pipe/Vantrel Mail Service"), std::wstring(name.data));
}

// An answer larger than the pipe's buffer that the client does not read holds no thread: the
// connection's next request is read only once the client has taken the answer, and both
// answers then come in order.
TEST(PipeListenerTest, NextRequestWaitsUntilTheClientHasTakenItsAnswer)
{
    TextServerSettings settings;
    settings.answerSize = 256 * 1024;
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, settings, log);
    ASSERT_TRUE(server.Start());

    TextClient client;
    ASSERT_TRUE(client.Connect(name, Timeout)) << client.LastError();
    ASSERT_TRUE(client.Send("one"));
    ASSERT_TRUE(client.Send("two"));
    ASSERT_TRUE(log.WaitFor("request 3 bytes", 1, Timeout)) << log.Text();
    EXPECT_FALSE(log.WaitFor("request 3 bytes", 2, 500)) << "read while the first answer was not taken";

    // Another client is served meanwhile.
    TextClient other;
    ASSERT_TRUE(other.Connect(name, Timeout)) << other.LastError();
    EXPECT_EQ(0u, other.Exchange("x").compare(0, 6, "ECHO x"));

    const std::string first = client.Read();
    EXPECT_EQ(settings.answerSize, first.size());
    EXPECT_EQ(0u, first.compare(0, 8, "ECHO one")) << first.substr(0, 16);
    const std::string second = client.Read();
    EXPECT_EQ(settings.answerSize, second.size());
    EXPECT_EQ(0u, second.compare(0, 8, "ECHO two")) << second.substr(0, 16);
}

// A text server's settings whose pipes count their results, with the given time-outs.
TextServerSettings CountedSettings(const Core::Net::NamedPipe::Timeouts* timeouts)
{
    TextServerSettings settings;
    settings.pipe.timeouts = timeouts;
    settings.pipe.observer = Testing::CountedPipeResults();
    return settings;
}

DWORD WINAPI StopLettingAnswersBeTaken(void* server)
{
    static_cast<TextServer*>(server)->StopLettingAnswersBeTaken();
    return 0;
}

// A client that does not take its answer within the bound is disconnected and its connection
// ends; one that reads is not touched.
TEST(PipeListenerTest, AnswerNotTakenWithinTheBoundEndsTheConnection)
{
    static const Core::Net::NamedPipe::Timeouts quickAnswerBound =
        Testing::PipeTimeoutsWith(&Core::Net::NamedPipe::Timeouts::answer, 300);
    TextServerSettings settings = CountedSettings(&quickAnswerBound);
    settings.answerSize = 256 * 1024;
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, settings, log);
    ASSERT_TRUE(server.Start());

    TextClient reader;
    ASSERT_TRUE(reader.Connect(name, Timeout)) << reader.LastError();
    EXPECT_EQ(settings.answerSize, reader.Exchange("read").size());

    TextClient stalled;
    ASSERT_TRUE(stalled.Connect(name, Timeout)) << stalled.LastError();
    ASSERT_TRUE(stalled.Send("late"));
    ASSERT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
    EXPECT_EQ("<Closed>", stalled.Read());

    EXPECT_EQ(settings.answerSize, reader.Exchange("again").size());
    server.Stop();
    EXPECT_EQ(0, Testing::LivePipeResults());
}

// A stop that lets answers be taken gives a client the answer bound, not the flush time-out:
// one that reads its answer after the flush time-out still gets it.
TEST(PipeListenerTest, StopLettingAnswersBeTakenWaitsPastTheFlushTimeOut)
{
    static const Core::Net::NamedPipe::Timeouts quickFlush =
        Testing::PipeTimeoutsWith(&Core::Net::NamedPipe::Timeouts::flush, 100);
    const TextServerSettings settings = CountedSettings(&quickFlush);
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, settings, log);
    ASSERT_TRUE(server.Start());

    TextClient late;
    ASSERT_TRUE(late.Connect(name, Timeout)) << late.LastError();
    ASSERT_TRUE(late.Send("late"));
    // The answer is written once the request is over.
    ASSERT_TRUE(log.WaitFor("ended", 1, Timeout)) << log.Text();

    HANDLE stopper = CreateThread(nullptr, 0, StopLettingAnswersBeTaken, &server, 0, nullptr);
    ASSERT_NE(nullptr, stopper);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(stopper, 500))
        << "the stop did not wait for the client past the flush time-out";
    EXPECT_EQ("ECHO late", late.Read());
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(stopper, Timeout));
    CloseHandle(stopper);
    EXPECT_EQ(0, Testing::LivePipeResults());
}

DWORD WINAPI StopServer(void* server)
{
    static_cast<TextServer*>(server)->Stop();
    return 0;
}

// Clients that send requests and never read leave answers pending on every connection: no
// thread waits for them (a thread for each would show in the count), and the stop still
// ends, with every result released.
TEST(PipeListenerTest, StopEndsWhileClientsLeaveTheirAnswersUnread)
{
    TextServerSettings settings = CountedSettings(nullptr);
    settings.answerSize = 64 * 1024;
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    TextServer server(name, settings, log);
    ASSERT_TRUE(server.Start());
    const int threadsBefore = Testing::ProcessThreadCount();

    const int Clients = 40;
    std::vector<TextClient> clients(Clients);
    for (TextClient& client : clients) {
        ASSERT_TRUE(client.Connect(name, Timeout)) << client.LastError();
        ASSERT_TRUE(client.Send("a"));
        ASSERT_TRUE(client.Send("b"));
    }
    ASSERT_TRUE(log.WaitFor("request 1 bytes", Clients, Timeout)) << log.Text();
    const int threadsHeld = Testing::ProcessThreadCount();
    ASSERT_GT(threadsBefore, 0);
    EXPECT_LT(threadsHeld - threadsBefore, Clients / 2)
        << threadsBefore << " threads before, " << threadsHeld;

    HANDLE stopper = CreateThread(nullptr, 0, StopServer, &server, 0, nullptr);
    ASSERT_NE(nullptr, stopper) << "CreateThread " << GetLastError();
    const DWORD waited = WaitForSingleObject(stopper, 30000);
    CloseHandle(stopper);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "Stop did not end";
    EXPECT_EQ(static_cast<size_t>(Clients), log.Count("deleted")) << log.Text();
    EXPECT_EQ(0, Testing::LivePipeResults());
}

// Twenty thousand idle connections: the stop ends them all without waiting on each one's
// callbacks in turn. Prints how long the stop took (the figure asked for: within 10 s here).
TEST(PipeListenerTest, StopEndsACrowdOfIdleConnections)
{
    const int Clients = 20000;
    TextServerLog log;
    const std::wstring name = Testing::TextPipeNameForTest();
    std::unique_ptr<TextServer> server(new TextServer(name, TextServerSettings(), log));
    ASSERT_TRUE(server->Start());
    struct Handles
    {
        std::vector<HANDLE> list;
        ~Handles()
        {
            for (HANDLE handle : list)
                CloseHandle(handle);
        }
    } clients;
    const ULONGLONG begun = GetTickCount64();
    for (int i = 0; i < Clients; ++i) {
        HANDLE client = INVALID_HANDLE_VALUE;
        // Bounded: the one waiting instance is busy for a moment after each connection.
        for (int attempt = 0; attempt < 100 && client == INVALID_HANDLE_VALUE; ++attempt) {
            client = CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
            if (client == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY)
                WaitNamedPipeW(name.c_str(), 1000);
        }
        ASSERT_NE(INVALID_HANDLE_VALUE, client) << "client " << i << ": " << GetLastError();
        clients.list.push_back(client);
    }
    const ULONGLONG connected = GetTickCount64();
    ASSERT_TRUE(log.WaitFor("reading", Clients, 60000)) << log.Count("reading") << " reading";
    const ULONGLONG stopBegun = GetTickCount64();
    server->Stop();
    const ULONGLONG stopped = GetTickCount64();
    printf("%d idle connections: connected in %llu ms; the stop took %llu ms\n", Clients, connected - begun,
           stopped - stopBegun);
    EXPECT_EQ(static_cast<size_t>(Clients), log.Count("deleted"));
    EXPECT_EQ(0, server->LiveCount());
}

}  // namespace
}  // namespace Tollbeck
