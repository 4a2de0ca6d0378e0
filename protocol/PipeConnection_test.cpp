#include "protocol/PipeConnection.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageBudget.h"
#include "protocol/MessageRecord.h"
#include "protocol/ParkedRequest.h"
#include "testing/PipeExchange.h"
#include "testing/TestEvent.h"
#include "testing/TextPipeServer.h"

namespace Tollbeck {
namespace {

using Testing::PipeExchange;
using Testing::TextClient;
using Testing::TextServerForTest;
using Testing::TextServerLog;
using Testing::TextServerSettings;
using OverLimit = PipeConnection::OverLimit;

const DWORD Timeout = 10000;

std::string Text(size_t size, char seed)
{
    std::string text;
    for (size_t i = 0; i < size; ++i)
        text += static_cast<char>('a' + (seed + i) % 26);
    return text;
}

TEST(PipeConnectionTest, RequestLongerThanOneReadIsGatheredOnce)
{
    TextServerSettings settings;
    settings.readSize = 64;
    TextServerForTest hosted(settings);
    TextServerLog& log = hosted.log;
    TextClient client;
    ASSERT_TRUE(hosted.StartAndConnect(client));

    // One asynchronous read of 64 bytes, then synchronous ones; a NUL inside is kept.
    std::string request = Text(1000, 3);
    request[500] = '\0';
    EXPECT_EQ("ECHO " + request, client.Exchange(request));
    EXPECT_EQ(1u, log.Count("request 1000 bytes")) << log.Text();
    // A request of exactly one read, then a short one: one request each.
    EXPECT_EQ("ECHO " + Text(64, 1), client.Exchange(Text(64, 1)));
    EXPECT_EQ("ECHO x", client.Exchange("x"));
    EXPECT_EQ(3u, log.CountStartingWith("request ")) << log.Text();
}

TEST(PipeConnectionTest, RequestLimitClosesOrReadsToTheEnd)
{
    struct Row
    {
        const char* label;
        OverLimit overLimit;
        bool readOnAfterFailure;  // what OnReceiveFailed_ answers
        size_t size;
        const char* answer;   // the first answer, or null for the request echoed
        const char* logLine;  // a line the request must log
        bool keepsConnection;
    };
    const Row rows[] = {
        {"close: at the limit", OverLimit::CloseConnection, false, 256, nullptr, "request 256 bytes", true},
        {"close: one byte past", OverLimit::CloseConnection, false, 257, "<Closed>",
         "receive failed: The request is longer than 256 bytes", false},
        {"close: past, even when failures read on", OverLimit::CloseConnection, true, 300, "<Closed>",
         "receive failed: The request is longer than 256 bytes", false},
        {"read to the end: at the limit", OverLimit::ReadToEnd, false, 256, nullptr, "request 256 bytes",
         true},
        {"read to the end: past", OverLimit::ReadToEnd, false, 5000, "Error\r\nMessage too large",
         "too large 5000", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TextServerSettings settings;
        settings.readSize = 64;
        settings.requestLimit = 256;
        settings.overLimit = row.overLimit;
        settings.readOnAfterFailure = row.readOnAfterFailure;
        TextServerForTest hosted(settings);
        TextServerLog& log = hosted.log;
        TextClient client;
        ASSERT_TRUE(hosted.StartAndConnect(client));

        const std::string request = Text(row.size, 0);
        // Past a closing limit the server stops reading, so the write may fail part-way.
        client.Send(request);
        EXPECT_EQ(row.answer != nullptr ? std::string(row.answer) : "ECHO " + request, client.Read());
        EXPECT_EQ(1u, log.Count(row.logLine)) << log.Text();
        if (row.keepsConnection) {
            // The whole message was consumed: the next request is read as itself.
            EXPECT_EQ("ECHO next", client.Exchange("next"));
        } else {
            EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
            EXPECT_EQ(0u, log.CountStartingWith("request ")) << log.Text();
        }
    }
}

volatile LONG readsBegun = 0;
BOOL WINAPI CountedRead(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    InterlockedIncrement(&readsBegun);
    return ReadFile(file, buffer, count, read, overlapped);
}

// The rest of a request longer than one read comes in one read straight into its text, sized
// by what is left of the message, not one per read size; a request past its limit, read to
// its end and dropped, in pieces of the rest read's cap.
TEST(PipeConnectionTest, RestOfARequestIsReadInOneRead)
{
    const struct Row
    {
        const char* label;
        size_t size;
        LONG readsEach;
    } rows[] = {
        {"a 40 KiB mail", 40 * 1024, 2},
        {"one byte past the read size", 16 * 1024 + 1, 2},
        {"exactly the read size", 16 * 1024, 1},
        {"600 KiB: 16 KiB, then the rest", 600 * 1024, 2},
        {"1.5 MiB, past the limit: 16 KiB, then 256 KiB pieces", 1536 * 1024, 7},
    };
    Core::Net::NamedPipe::SystemCalls calls = Core::Net::NamedPipe::SystemCalls::Default();
    calls.readFile = CountedRead;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TextServerSettings settings;
        settings.readSize = 16 * 1024;
        settings.requestLimit = 1 << 20;
        settings.overLimit = OverLimit::ReadToEnd;
        settings.pipe.calls = &calls;
        TextServerForTest hosted(settings);
        TextServerLog& log = hosted.log;
        const LONG before = readsBegun;
        {
            TextClient client;
            ASSERT_TRUE(hosted.StartAndConnect(client));
            for (int i = 0; i < 3; ++i) {
                const std::string request = Text(row.size, static_cast<char>(i));
                const std::string answer = client.Exchange(request);
                if (row.size <= settings.requestLimit)
                    ASSERT_EQ("ECHO " + request, answer);
                else
                    ASSERT_EQ("Error\r\nMessage too large", answer);
            }
        }
        // Three requests, then the read that the client's leaving ends.
        ASSERT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
        EXPECT_EQ(3 * row.readsEach + 1, readsBegun - before);
    }
}

TEST(PipeConnectionTest, HookAnsweringStopEndsTheConnection)
{
    TextServerForTest hosted;
    TextServerLog& log = hosted.log;
    TextClient client;
    ASSERT_TRUE(hosted.StartAndConnect(client));
    ASSERT_EQ("ECHO one", client.Exchange("one"));

    ASSERT_TRUE(client.Send("stop"));
    EXPECT_EQ("<Closed>", client.Read());
    EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
    EXPECT_EQ(1u, log.Count("stopping: asked")) << log.Text();
    EXPECT_EQ(0u, log.CountStartingWith("receive failed")) << log.Text();
}

TEST(PipeConnectionTest, ClientLeavingEndsTheConnectionWhateverTheReceiveHookAnswers)
{
    struct Row
    {
        const char* label;
        bool readOnAfterFailure;
        size_t stoppingLines;  // the failed re-arm reaches OnStopping_ only when reading on
    };
    const Row rows[] = {
        {"the hook ends it", false, 0},
        {"the hook reads on", true, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TextServerSettings settings;
        settings.readOnAfterFailure = row.readOnAfterFailure;
        TextServerForTest hosted(settings);
        TextServerLog& log = hosted.log;
        {
            TextClient client;
            ASSERT_TRUE(hosted.StartAndConnect(client));
            // Leaves while the first read is under way.
            ASSERT_TRUE(log.WaitFor("reading", 1, Timeout)) << log.Text();
        }
        EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
        EXPECT_EQ(1u, log.CountStartingWith("receive failed: ")) << log.Text();
        EXPECT_EQ(row.stoppingLines, log.CountStartingWith("stopping: ")) << log.Text();
    }
}

// The second read of a connection (the first read of a message's rest) waits, bounded, until
// the test has cancelled the client's write: the message is then cut before its rest is read.
struct CutScript
{
    HANDLE reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE cancelled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    volatile LONG reads = 0;
    ~CutScript()
    {
        CloseHandle(reached);
        CloseHandle(cancelled);
    }
};
CutScript* cutScript = nullptr;

BOOL WINAPI ReadAfterTheCut(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (InterlockedIncrement(&cutScript->reads) == 2) {
        SetEvent(cutScript->reached);
        WaitForSingleObject(cutScript->cancelled, Timeout);
    }
    return ReadFile(file, buffer, count, read, overlapped);
}

TEST(PipeConnectionTest, RequestCutByItsWriterEndsTheConnectionAndNothingIsJoinedToIt)
{
    // Static: the server's last reads may still come after the test's last statement.
    static CutScript script;
    cutScript = &script;
    Core::Net::NamedPipe::SystemCalls calls = Core::Net::NamedPipe::SystemCalls::Default();
    calls.readFile = ReadAfterTheCut;
    TextServerSettings settings;
    settings.readSize = 64;
    settings.requestLimit = 1 << 20;
    settings.overLimit = OverLimit::ReadToEnd;
    settings.readOnAfterFailure = true;
    settings.pipe.calls = &calls;
    TextServerForTest hosted(settings);
    TextServerLog& log = hosted.log;
    ASSERT_TRUE(hosted.server.Start());

    HANDLE client = CreateFileW(hosted.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, client) << "CreateFileW " << GetLastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    const std::string request = Text(200000, 2);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_FALSE(WriteFile(client, request.data(), static_cast<DWORD>(request.size()), nullptr, &overlapped));
    ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError());
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(script.reached, Timeout))
        << "the rest was never read";
    CancelIoEx(client, &overlapped);
    DWORD transferred = 0;
    GetOverlappedResult(client, &overlapped, &transferred, TRUE);
    CloseHandle(overlapped.hEvent);
    SetEvent(script.cancelled);

    // Even a hook that reads on after a failure cannot keep a connection whose message was cut.
    EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
    EXPECT_EQ(1u, log.CountStartingWith("receive failed: ")) << log.Text();
    EXPECT_EQ(0u, log.CountStartingWith("request ")) << log.Text();
    EXPECT_EQ(1u, log.Count("begun")) << log.Text();
    EXPECT_EQ(1u, log.Count("ended")) << log.Text();
    DWORD written = 0;
    OVERLAPPED next = {};
    next.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BOOL sent =
        WriteFile(client, "next", 4, nullptr, &next) ||
        (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(client, &next, &written, TRUE));
    EXPECT_FALSE(sent) << "the cut connection still took a request";
    CloseHandle(next.hEvent);
    CloseHandle(client);

    // The server serves on.
    TextClient fresh;
    ASSERT_TRUE(fresh.Connect(hosted.name, Timeout));
    EXPECT_EQ("ECHO fresh", fresh.Exchange("fresh"));
}

// "hold" and a request's worth of filler: a request that keeps its budget until released.
std::string HoldRequest(size_t size)
{
    return "hold" + Text(size - 4, 7);
}

// A server with a budget of 3000 bytes (requests wait for it at most waitMilliseconds) and
// 64-byte reads, and a connection whose "hold" request keeps part of the budget until release.
struct HeldBudget
{
    HeldBudget(OverLimit overLimit, DWORD waitMilliseconds)
        : budget(3000, waitMilliseconds), hosted(Settings(overLimit, budget, release))
    {
    }
    // A stop waits for the held request.
    ~HeldBudget() { release.Set(); }

    // Holds bytes of the budget through the holder's connection to the started server.
    ::testing::AssertionResult Hold(size_t bytes)
    {
        if (!holder.Connect(hosted.name, Timeout))
            return ::testing::AssertionFailure() << "Connect: " << holder.LastError();
        if (!holder.Send(HoldRequest(bytes)))
            return ::testing::AssertionFailure() << "the hold request could not be sent";
        if (!hosted.log.WaitFor("holding", 1, Timeout))
            return ::testing::AssertionFailure() << "nothing held:\n" << hosted.log.Text();
        return ::testing::AssertionSuccess();
    }
    // Lets the held request go and reads its answer.
    std::string Release()
    {
        release.Set();
        return holder.Read();
    }

    static TextServerSettings Settings(OverLimit overLimit, MessageBudget& budget,
                                       const Testing::TestEvent& release)
    {
        TextServerSettings settings;
        settings.readSize = 64;
        settings.requestLimit = 8192;
        settings.overLimit = overLimit;
        settings.budget = &budget;
        settings.holdRelease = release.Handle();
        return settings;
    }

    MessageBudget budget;
    Testing::TestEvent release;
    TextServerForTest hosted;
    TextClient holder;
};

// Requests that together want more than the budget wait their turn, served in the order they
// came, and a message that fits its limit is never refused as too large; all the while the
// waiting connections hold no read and the server answers others.
TEST(PipeConnectionTest, RequestsPastTheBudgetWaitTheirTurnInArrivalOrder)
{
    const struct Row
    {
        const char* label;
        OverLimit overLimit;
    } rows[] = {
        {"read to the end past the limit", OverLimit::ReadToEnd},
        {"close past the limit", OverLimit::CloseConnection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HeldBudget held(row.overLimit, 20000);
        MessageBudget& budget = held.budget;
        TextServerForTest& hosted = held.hosted;
        TextServerLog& log = hosted.log;
        ASSERT_TRUE(hosted.server.Start());
        ASSERT_TRUE(held.Hold(2000));
        EXPECT_EQ(2000u, budget.InUse());

        // 2500 bytes cannot be held beside the 2000; 800 could, but came later.
        TextClient first;
        ASSERT_TRUE(first.Connect(hosted.name, Timeout));
        const std::string large = Text(2500, 1);
        ASSERT_TRUE(first.Send(large));
        ASSERT_TRUE(log.WaitFor("begun", 2, Timeout)) << log.Text();
        TextClient second;
        ASSERT_TRUE(second.Connect(hosted.name, Timeout));
        const std::string small = Text(800, 2);
        ASSERT_TRUE(second.Send(small));
        EXPECT_EQ("<NoAnswer>", second.Read(300)) << log.Text();
        EXPECT_EQ(2u, budget.Waiting());
        EXPECT_EQ(2000u, budget.InUse());

        // A request whole in one read is served meanwhile: it never waits for the budget.
        TextClient other;
        ASSERT_TRUE(other.Connect(hosted.name, Timeout));
        EXPECT_EQ("ECHO quick", other.Exchange("quick")) << log.Text();

        EXPECT_EQ("ECHO " + HoldRequest(2000), held.Release());
        EXPECT_EQ("ECHO " + large, first.Read());
        EXPECT_EQ("ECHO " + small, second.Read());
        EXPECT_EQ(1u, log.Count("request 5 bytes")) << log.Text();
        const std::vector<std::string> lines = log.Lines();
        std::vector<std::string> requests;
        for (const std::string& line : lines) {
            if (line == "request 2500 bytes" || line == "request 800 bytes")
                requests.push_back(line);
        }
        ASSERT_EQ(2u, requests.size()) << log.Text();
        EXPECT_EQ("request 2500 bytes", requests[0]) << log.Text();
        EXPECT_EQ(0u, log.CountStartingWith("too large")) << log.Text();
        EXPECT_EQ(0u, log.CountStartingWith("busy")) << log.Text();
        ASSERT_TRUE(log.WaitFor("ended", 4, Timeout)) << log.Text();
        EXPECT_EQ(0u, budget.InUse());
        EXPECT_EQ(0u, budget.Waiting());
    }
}

// A request that waits past the budget's bound is read to its end and answered busy, whatever
// the service does past its limit; its connection goes on serving. One larger than the whole
// budget (within its limit) is busy at once.
TEST(PipeConnectionTest, RequestWaitingPastTheBoundIsAnsweredBusyAndTheConnectionGoesOn)
{
    const struct Row
    {
        const char* label;
        OverLimit overLimit;
        size_t size;
    } rows[] = {
        {"read to the end: waited its bound", OverLimit::ReadToEnd, 2000},
        {"close: waited its bound", OverLimit::CloseConnection, 2000},
        {"more than the whole budget", OverLimit::CloseConnection, 5000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HeldBudget held(row.overLimit, 300);
        MessageBudget& budget = held.budget;
        TextServerForTest& hosted = held.hosted;
        TextServerLog& log = hosted.log;
        ASSERT_TRUE(hosted.server.Start());
        ASSERT_TRUE(held.Hold(2990));

        TextClient client;
        ASSERT_TRUE(client.Connect(hosted.name, Timeout));
        ASSERT_TRUE(client.Send(Text(row.size, 3)));
        EXPECT_EQ("Error\r\nBusy", client.Read());
        EXPECT_EQ(1u, log.Count("busy " + std::to_string(row.size))) << log.Text();
        EXPECT_EQ(0u, log.CountStartingWith("too large")) << log.Text();
        // The busy message was read to its end: the next one keeps its boundary.
        EXPECT_EQ("ECHO next", client.Exchange("next"));
        EXPECT_EQ(2990u, budget.InUse());

        EXPECT_EQ("ECHO " + HoldRequest(2990), held.Release());
        ASSERT_TRUE(log.WaitFor("ended", 3, Timeout)) << log.Text();
        EXPECT_EQ(0u, budget.InUse());
        EXPECT_EQ(0u, budget.Waiting());
    }
}

// Whatever becomes of a request, its bytes go back to the budget and it leaves the queue.
TEST(PipeConnectionTest, BudgetIsGivenBackOnEveryPath)
{
    enum class Fate
    {
        Handled,
        TooLarge,
        Busy,
        LeftWhileWaiting,
        StoppedWhileWaiting,
        StoppedWhileHeld
    };
    const struct Row
    {
        const char* label;
        Fate fate;
    } rows[] = {
        {"handled", Fate::Handled},
        {"past the limit, read to its end", Fate::TooLarge},
        {"busy after its bound", Fate::Busy},
        {"its client left while it waited", Fate::LeftWhileWaiting},
        {"the server stopped while it waited", Fate::StoppedWhileWaiting},
        {"the server stopped while a hook held it", Fate::StoppedWhileHeld},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HeldBudget held(OverLimit::ReadToEnd, 1000);
        MessageBudget& budget = held.budget;
        TextServerForTest& hosted = held.hosted;
        TextServerLog& log = hosted.log;
        ASSERT_TRUE(hosted.server.Start());
        TextClient client;
        ASSERT_TRUE(client.Connect(hosted.name, Timeout));
        switch (row.fate) {
        case Fate::Handled:
            EXPECT_EQ("ECHO " + Text(2000, 1), client.Exchange(Text(2000, 1)));
            break;
        case Fate::TooLarge:
            EXPECT_EQ("Error\r\nMessage too large", client.Exchange(Text(9000, 1)));
            break;
        case Fate::Busy:
        case Fate::LeftWhileWaiting:
        case Fate::StoppedWhileWaiting:
            // The test holds what the request would need.
            ASSERT_TRUE(budget.Take(2000));
            ASSERT_TRUE(client.Send(Text(2000, 1)));
            if (row.fate == Fate::Busy) {
                EXPECT_EQ("Error\r\nBusy", client.Read());
            } else if (row.fate == Fate::LeftWhileWaiting) {
                ASSERT_TRUE(log.WaitFor("begun", 1, Timeout)) << log.Text();
                client.Close();
                // Its bound passes; the rest cannot be read from a client that left.
                ASSERT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
            } else {
                EXPECT_EQ("<NoAnswer>", client.Read(300));
                EXPECT_EQ(1u, budget.Waiting());
                hosted.server.Stop();
            }
            budget.Give(2000);
            break;
        case Fate::StoppedWhileHeld:
            ASSERT_TRUE(held.Hold(2000));
            held.release.Set();
            hosted.server.Stop();
            break;
        }
        held.release.Set();
        hosted.server.Stop();
        EXPECT_EQ(0u, budget.InUse());
        EXPECT_EQ(0u, budget.Waiting());
        EXPECT_EQ(log.Count("begun"), log.Count("ended")) << log.Text();
    }
}

bool Answer(ParkedRequest& ticket, const std::string& text)
{
    return ticket.Answer(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// A parked request holds no read and no thread: its client waits until another thread answers
// it, and the connection then reads on. Each request is answered or ended once.
TEST(PipeConnectionTest, ParkedRequestIsAnsweredLaterFromAnotherThread)
{
    Testing::ParkingLot lot;
    TextServerSettings settings;
    settings.parking = &lot;
    TextServerForTest hosted(settings);
    TextServerLog& log = hosted.log;
    TextClient client;
    ASSERT_TRUE(hosted.StartAndConnect(client));

    ASSERT_TRUE(client.Send("park"));
    ASSERT_TRUE(lot.WaitFor(1, Timeout));
    EXPECT_EQ("<NoAnswer>", client.Read(300));
    // Nothing more is read meanwhile.
    ASSERT_TRUE(client.Send("queued"));
    EXPECT_FALSE(log.WaitFor("request 6 bytes", 1, 300)) << log.Text();
    EXPECT_EQ(0u, log.Count("ended")) << log.Text();

    const std::shared_ptr<ParkedRequest> ticket = lot.Tickets()[0];
    EXPECT_TRUE(Answer(*ticket, "LATER"));
    EXPECT_EQ("LATER", client.Read());
    EXPECT_EQ("ECHO queued", client.Read());
    // Once.
    EXPECT_FALSE(Answer(*ticket, "AGAIN"));
    ticket->End();
    EXPECT_EQ("ECHO next", client.Exchange("next"));
    ASSERT_TRUE(log.WaitFor("ended", 3, Timeout)) << log.Text();
    EXPECT_EQ(3u, log.Count("begun")) << log.Text();
}

// What becomes of a parked request that is answered or ended, before its hook returned or
// after, or whose connection ends first.
TEST(PipeConnectionTest, ParkedRequestEndsOnceWhateverComesFirst)
{
    enum class Then
    {
        Nothing,        // answered or ended inside the hook
        EndLater,       // ended from the test's thread
        StopTheServer,  // the listener stops, then the test answers
        ClientLeaves    // the client leaves, then the test answers
    };
    const struct Row
    {
        const char* label;
        const char* request;
        Then then;
        const char* answer;  // what the client reads first
        bool connectionGoesOn;
    } rows[] = {
        {"answered before the hook returned", "park, answer", Then::Nothing, "ANSWERED IN THE HOOK", true},
        {"ended before the hook returned", "park, end", Then::Nothing, "<Closed>", false},
        {"ended later", "park", Then::EndLater, "<Closed>", false},
        {"answered after the listener stopped", "park", Then::StopTheServer, "<Closed>", false},
        {"answered after its client left", "park", Then::ClientLeaves, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Testing::ParkingLot lot;
        TextServerSettings settings;
        settings.parking = &lot;
        TextServerForTest hosted(settings);
        TextServerLog& log = hosted.log;
        TextClient client;
        ASSERT_TRUE(hosted.StartAndConnect(client));
        ASSERT_TRUE(client.Send(row.request));
        ASSERT_TRUE(lot.WaitFor(1, Timeout));
        const std::shared_ptr<ParkedRequest> ticket = lot.Tickets()[0];
        switch (row.then) {
        case Then::Nothing:
            break;
        case Then::EndLater:
            ASSERT_TRUE(log.WaitFor("parked", 1, Timeout)) << log.Text();
            ticket->End();
            break;
        case Then::StopTheServer:
            hosted.server.Stop();
            // The ticket outlived its connection: it touches nothing of it.
            EXPECT_FALSE(Answer(*ticket, "TOO LATE"));
            break;
        case Then::ClientLeaves:
            ASSERT_TRUE(log.WaitFor("parked", 1, Timeout)) << log.Text();
            client.Close();
            // Nothing was read meanwhile, so only the answer finds the client gone.
            EXPECT_FALSE(Answer(*ticket, "NOBODY THERE"));
            break;
        }
        if (row.answer != nullptr)
            EXPECT_EQ(row.answer, client.Read());
        if (row.connectionGoesOn)
            EXPECT_EQ("ECHO next", client.Exchange("next"));
        else
            EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
        EXPECT_FALSE(Answer(*ticket, "AGAIN"));
        hosted.server.Stop();
        EXPECT_EQ(log.Count("begun"), log.Count("ended")) << log.Text();
    }
}

struct AnswerAll
{
    Testing::ParkingLot* lot;
    volatile LONG answered;
};

DWORD WINAPI AnswerEveryTicket(void* context)
{
    AnswerAll* all = static_cast<AnswerAll*>(context);
    for (const std::shared_ptr<ParkedRequest>& ticket : all->lot->Tickets()) {
        if (Answer(*ticket, "RACED"))
            InterlockedIncrement(&all->answered);
    }
    return 0;
}

// Two hundred parked requests hold no pool thread (the pool has four): a fresh request on
// another connection is answered meanwhile. The stop ends them all, bounded; answers racing
// the stop are either delivered or refused, each request ended once.
TEST(PipeConnectionTest, CrowdOfParkedRequestsHoldsNoThreadAndStopEndsIt)
{
    const int Parked = 200;
    Testing::ParkingLot lot;
    TextServerSettings settings;
    settings.parking = &lot;
    settings.maximumThreads = 4;
    TextServerForTest hosted(settings);
    TextServerLog& log = hosted.log;
    ASSERT_TRUE(hosted.server.Start());
    std::vector<TextClient> clients(Parked);
    for (TextClient& client : clients) {
        ASSERT_TRUE(client.Connect(hosted.name, Timeout)) << client.LastError();
        ASSERT_TRUE(client.Send("park"));
    }
    ASSERT_TRUE(lot.WaitFor(Parked, 30000)) << lot.Tickets().size();

    TextClient fresh;
    ASSERT_TRUE(fresh.Connect(hosted.name, Timeout)) << fresh.LastError();
    std::string answer;
    ASSERT_EQ(Testing::PipeExchange::Result::Answer, fresh.Ask("register", 2000, answer));
    EXPECT_EQ("ECHO register", answer);

    AnswerAll all{&lot, 0};
    HANDLE answering = CreateThread(nullptr, 0, AnswerEveryTicket, &all, 0, nullptr);
    ASSERT_NE(nullptr, answering) << "CreateThread " << GetLastError();
    const ULONGLONG begun = GetTickCount64();
    hosted.server.Stop();
    const ULONGLONG took = GetTickCount64() - begun;
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(answering, 30000));
    CloseHandle(answering);
    printf("stop with %d parked requests: %llu ms, %ld answered before it\n", Parked, took,
           static_cast<long>(all.answered));

    EXPECT_EQ(static_cast<size_t>(Parked + 1), log.Count("deleted")) << log.Text();
    EXPECT_EQ(log.Count("begun"), log.Count("ended")) << log.Text();
    for (const std::shared_ptr<ParkedRequest>& ticket : lot.Tickets())
        EXPECT_FALSE(Answer(*ticket, "AFTER THE STOP"));
}

TEST(PipeConnectionTest, EveryRequestBegunIsEndedOnceWhateverItsFate)
{
    TextServerSettings settings;
    settings.readSize = 64;
    settings.requestLimit = 256;
    settings.overLimit = OverLimit::ReadToEnd;
    TextServerForTest hosted(settings);
    TextServerLog& log = hosted.log;
    {
        TextClient client;
        ASSERT_TRUE(hosted.StartAndConnect(client));
        EXPECT_EQ("ECHO " + Text(200, 0), client.Exchange(Text(200, 0)));
        EXPECT_EQ("Error\r\nMessage too large", client.Exchange(Text(1000, 0)));
        EXPECT_EQ(2u, log.Count("begun")) << log.Text();
        EXPECT_TRUE(log.WaitFor("ended", 2, Timeout)) << log.Text();
    }
    EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
    EXPECT_EQ(2u, log.Count("ended")) << log.Text();
}

}  // namespace
}  // namespace Tollbeck
