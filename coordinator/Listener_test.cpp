#include "coordinator/Listener.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/ListenerTestHost.h"
#include "core/net/NamedPipe.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

// Whether an instance of the pipe is still there for a client to find.
DWORD OpenError(const std::wstring& name)
{
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(h);
    return ERROR_SUCCESS;
}

TEST(ListenerTest, TwoClientsOneAfterTheOtherBothRegister)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    const int32_t liveBefore = Client::LiveCountForTesting();

    Connection first;
    ASSERT_TRUE(first.Connect(host.Name(), 10000)) << first.LastError();
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, first.Exchange(RegisterRecord("Service"), answer));
    EXPECT_EQ(3, TypeOf(answer));

    // The instance the first accept opened takes the second client while the first stays.
    Connection second;
    ASSERT_TRUE(second.Connect(host.Name(), 10000)) << second.LastError();
    ASSERT_EQ(Result::Answer, second.Exchange(RegisterRecord("Updater"), answer));
    EXPECT_EQ(3, TypeOf(answer));
    EXPECT_EQ(liveBefore + 2, Client::LiveCountForTesting());

    first.Close();
    second.Close();
    EXPECT_TRUE(WaitForLiveClients(liveBefore, 10000));
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(2u, CountOf(out, " Client constructor\r\n")) << out;
    EXPECT_EQ(2u, CountOf(out, " Client destructor\r\n")) << out;
}

TEST(ListenerTest, ListeningLineIsPrintedOnceAtStart)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Connection connection;
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    }
    host.Stop();
    const std::string out = capture.Finish();
    std::string expected = "Listening on ";
    for (wchar_t c : host.Name())
        expected += static_cast<char>(c);
    expected += "\r\n";
    EXPECT_EQ(1u, CountOf(out, "Listening on ")) << out;
    EXPECT_EQ(0u, out.find(expected)) << out;
}

TEST(ListenerTest, DefaultPipeNameIsTheProducts)
{
    EXPECT_STREQ(L"\\\\.\\pipe\\Vantrel Mail Service", Listener::DefaultPipeName);
    Listener listener(nullptr);
    EXPECT_EQ(std::wstring(L"\\\\.\\pipe\\Vantrel Mail Service"), std::wstring(listener.GetPipeName().data));
}

TEST(ListenerTest, StartFailsWithoutALineWhenThePipeCannotBeMade)
{
    OutputCapture capture;
    bool started;
    {
        Listener listener(nullptr, L"\\\\.\\notapipe\\Vantrel Test");
        started = listener.Start();
    }
    const std::string out = capture.Finish();
    EXPECT_FALSE(started);
    EXPECT_EQ(0u, CountOf(out, "Listening on")) << out;
}

TEST(ListenerTest, StartingTwiceIsRefused)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    EXPECT_FALSE(host.Start());
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(1u, CountOf(out, "Listening on")) << out;
}

TEST(ListenerTest, ConnectAndLeaveCyclesReturnTheLiveCountToZero)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    const int32_t liveBefore = Client::LiveCountForTesting();

    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        Connection connection;
        ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
    }
    EXPECT_TRUE(WaitForLiveClients(liveBefore, 20000))
        << Client::LiveCountForTesting() - liveBefore << " left";

    Connection later;
    ASSERT_TRUE(ConnectAndRegister(later, host, "Service"));
    later.Close();
    EXPECT_TRUE(WaitForLiveClients(liveBefore, 10000));

    ASSERT_TRUE(host.StopWithin(30000));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenError(host.Name()));
    EXPECT_EQ(0, Core::Net::NamedPipe::LiveResultCountForTesting());
    capture.Finish();
}

TEST(ListenerTest, DestructionWithThreeClientsConnectedEndsThemAll)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    const int32_t liveBefore = Client::LiveCountForTesting();
    Connection connections[3];
    for (Connection& connection : connections) {
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    }
    EXPECT_EQ(liveBefore + 3, Client::LiveCountForTesting());

    ASSERT_TRUE(host.StopWithin(30000)) << "the listener's destructor did not return";
    EXPECT_EQ(liveBefore, Client::LiveCountForTesting());
    for (Connection& connection : connections) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(Result::Closed, connection.ReadMessage(10000, answer));
    }
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenError(host.Name()));
    EXPECT_EQ(0, Core::Net::NamedPipe::LiveResultCountForTesting());
    const std::string out = capture.Finish();
    EXPECT_EQ(3u, CountOf(out, " Client destructor\r\n")) << out;
}

// Drives the instances the listener opens: for the first `leaveCount` instances a client
// connects and leaves before the accept begins; for the instance numbered `failHandOver`
// a client connects before the accept begins and leaves once it has begun, before the
// accepted instance can be handed to a client.
struct OpenScript
{
    std::wstring name;
    int opened;
    int leaveCount;
    int failHandOver;
    HANDLE client;
};

void ConnectBeforeAccept(void* context)
{
    OpenScript* script = static_cast<OpenScript*>(context);
    script->client = CreateFileW(script->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (script->opened <= script->leaveCount && script->client != INVALID_HANDLE_VALUE) {
        CloseHandle(script->client);
        script->client = INVALID_HANDLE_VALUE;
    }
}

void ScriptOpen(Core::Net::NamedPipe* pipe, bool begun, void* context)
{
    OpenScript* script = static_cast<OpenScript*>(context);
    if (!begun) {
        ++script->opened;
        if (script->opened <= script->leaveCount || script->opened == script->failHandOver)
            pipe->SetBeforeConnectHookForTesting(ConnectBeforeAccept, script);
        else
            pipe->SetBeforeConnectHookForTesting(nullptr, nullptr);
    } else if (script->client != INVALID_HANDLE_VALUE) {
        CloseHandle(script->client);
        script->client = INVALID_HANDLE_VALUE;
    }
}

TEST(ListenerTest, ClientsThatLeaveBeforeTheAcceptBeginsDoNotStopTheListener)
{
    OutputCapture capture;
    ListenerHost host;
    OpenScript script = {host.Name(), 0, 3, 0, INVALID_HANDLE_VALUE};
    host.Get()->SetOpenHookForTesting(ScriptOpen, &script);
    ASSERT_TRUE(host.Start());
    EXPECT_EQ(4, script.opened);

    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    connection.Close();
    host.Stop();
    capture.Finish();
}

TEST(ListenerTest, FailedHandOverClosesTheInstanceAndTheNextClientIsServed)
{
    OutputCapture capture;
    ListenerHost host;
    const int32_t liveBefore = Client::LiveCountForTesting();
    OpenScript script = {host.Name(), 0, 0, 1, INVALID_HANDLE_VALUE};
    host.Get()->SetOpenHookForTesting(ScriptOpen, &script);
    ASSERT_TRUE(host.Start());

    // The first instance's client left before its read could start; the listener went on.
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    EXPECT_EQ(liveBefore + 1, Client::LiveCountForTesting());
    EXPECT_GE(script.opened, 2);
    connection.Close();

    ASSERT_TRUE(host.StopWithin(30000));
    EXPECT_EQ(liveBefore, Client::LiveCountForTesting());
    // Neither the accepted-and-abandoned instance nor the waiting one is left.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenError(host.Name()));
    EXPECT_EQ(0, Core::Net::NamedPipe::LiveResultCountForTesting());
    const std::string out = capture.Finish();
    // Two clients were constructed (the first failed to start reading), one destroyed.
    EXPECT_EQ(2u, CountOf(out, " Client constructor\r\n")) << out;
    EXPECT_EQ(1u, CountOf(out, " Client destructor\r\n")) << out;
}

struct ConnectLoop
{
    std::wstring name;
    HANDLE stop;
    volatile LONG connections;
};

// Connects and leaves until told to stop; bounded to 2 seconds and 10000 rounds.
DWORD WINAPI ConnectRepeatedly(void* parameter)
{
    ConnectLoop* loop = static_cast<ConnectLoop*>(parameter);
    const ULONGLONG deadline = GetTickCount64() + 2000;
    for (int i = 0; i < 10000 && GetTickCount64() < deadline; ++i) {
        if (WaitForSingleObject(loop->stop, 0) == WAIT_OBJECT_0)
            break;
        Connection connection;
        if (connection.Connect(loop->name, 50)) {
            InterlockedIncrement(&loop->connections);
            if (i % 2 == 0)
                connection.SendRecord(RegisterRecord("Service"));
        }
    }
    return 0;
}

TEST(ListenerTest, DestructionWhileClientsKeepConnecting)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    const int32_t liveBefore = Client::LiveCountForTesting();
    ConnectLoop loop = {host.Name(), CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    ASSERT_NE(nullptr, loop.stop);
    HANDLE threads[2];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, ConnectRepeatedly, &loop, 0, nullptr);
        ASSERT_NE(nullptr, thread) << "CreateThread " << GetLastError();
    }
    // Let the loop get going: wait until a few connections were made (bounded).
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (loop.connections < 10 && GetTickCount64() < deadline)
        WaitForMultipleObjects(2, threads, TRUE, 10);

    EXPECT_TRUE(host.StopWithin(30000)) << "the listener's destructor did not return";
    SetEvent(loop.stop);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, threads, TRUE, 30000));
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(loop.stop);

    EXPECT_GT(loop.connections, 0);
    EXPECT_EQ(liveBefore, Client::LiveCountForTesting());
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenError(host.Name()));
    EXPECT_EQ(0, Core::Net::NamedPipe::LiveResultCountForTesting());
    capture.Finish();
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
