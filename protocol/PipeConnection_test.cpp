#include "protocol/PipeConnection.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageBudget.h"
#include "protocol/MessageRecord.h"
#include "testing/PipeExchange.h"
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

// The rest of a request longer than one read comes in one read sized by what is left of the
// message, not one per read size; past the rest read's cap, in pieces of that cap.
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
        {"600 KiB: 16 KiB, then 256 KiB pieces", 600 * 1024, 4},
    };
    Core::Net::NamedPipe::SystemCalls calls = Core::Net::NamedPipe::SystemCalls::Default();
    calls.readFile = CountedRead;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TextServerSettings settings;
        settings.readSize = 16 * 1024;
        settings.requestLimit = 1 << 20;
        settings.pipeCalls = &calls;
        TextServerForTest hosted(settings);
        TextServerLog& log = hosted.log;
        const LONG before = readsBegun;
        {
            TextClient client;
            ASSERT_TRUE(hosted.StartAndConnect(client));
            for (int i = 0; i < 3; ++i) {
                const std::string request = Text(row.size, static_cast<char>(i));
                ASSERT_EQ("ECHO " + request, client.Exchange(request));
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
    settings.pipeCalls = &calls;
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

TEST(PipeConnectionTest, BudgetRefusesRequestsPastItAsPastTheLimit)
{
    struct Row
    {
        const char* label;
        OverLimit overLimit;
        const char* answer;  // to the request past the budget
        bool keepsConnection;
    };
    const Row rows[] = {
        {"read to the end: the oversize answer", OverLimit::ReadToEnd, "Error\r\nMessage too large", true},
        {"close: the connection ends", OverLimit::CloseConnection, "<Closed>", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Less than the limit: one request within its limit is past the budget.
        MessageBudget budget(3000);
        TextServerSettings settings;
        settings.readSize = 64;
        settings.requestLimit = 8192;
        settings.overLimit = row.overLimit;
        settings.budget = &budget;
        TextServerForTest hosted(settings);
        TextServerLog& log = hosted.log;
        TextClient client;
        ASSERT_TRUE(hosted.StartAndConnect(client));

        EXPECT_EQ("ECHO " + Text(2000, 1), client.Exchange(Text(2000, 1)));
        // Given back once the request is over, just after its answer went out.
        ASSERT_TRUE(log.WaitFor("ended", 1, Timeout)) << log.Text();
        EXPECT_EQ(0u, budget.InUse());
        client.Send(Text(5000, 4));
        EXPECT_EQ(row.answer, client.Read());
        if (row.keepsConnection) {
            // The refused message was read to its end: the next one keeps its boundary.
            EXPECT_EQ("ECHO next", client.Exchange("next"));
            EXPECT_EQ(1u, log.Count("too large 5000")) << log.Text();
            ASSERT_TRUE(log.WaitFor("ended", 3, Timeout)) << log.Text();
        } else {
            EXPECT_TRUE(log.WaitFor("deleted", 1, Timeout)) << log.Text();
        }
        EXPECT_EQ(0u, budget.InUse());
    }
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
