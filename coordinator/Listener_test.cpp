#include "coordinator/Listener.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"
#include "core/net/NamedPipe.h"
#include "coordinator/ServiceLog.h"
#include "testing/FileBytes.h"
#include "testing/ListenerTestHost.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"
#include "testing/ScratchFolder.h"
#include "testing/PipeTestNames.h"
#include "testing/ProcessThreadCount.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

TEST(ListenerTest, TwoClientsOneAfterTheOtherBothRegister)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());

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
    EXPECT_EQ(2, host.Get()->LiveCount());

    first.Close();
    second.Close();
    EXPECT_TRUE(WaitForLiveClients(host, 10000));
    EXPECT_EQ(0, host.Get()->LiveCount());
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(2u, CountOf(out, " Client constructor\r\n")) << out;
    EXPECT_EQ(2u, CountOf(out, " Client destructor\r\n")) << out;
}

// The listener's own, with the record the stop makes of a disposal thread it terminated at
// hand (the disposal's tests drive the terminate itself).
class RecordingListener : public Listener
{
public:
    using Listener::Listener;
    void RecordTerminatedThread(Core::IDisposable* object) { OnThreadTerminated_(object); }
};

// A disposal thread terminated at the stop is an error in the service log: its trace line and
// an error entry, with the text the listener prints.
TEST(ListenerTest, TerminatedDisposalThreadIsAServiceError)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::ScratchFolder folder("ListenerTerminated");
    ServiceLog log(folder.Path().c_str());
    const std::wstring name = PipeNameForTest();
    const std::string text = "The disposal thread of " + std::string(name.begin(), name.end()) +
                             " did not stop in time and was terminated.";
    OutputCapture capture;
    {
        RecordingListener listener(nullptr, name.c_str(), Listener::PipeSettings(), &log);
        listener.RecordTerminatedThread(nullptr);
    }
    EXPECT_NE(std::string::npos, capture.Finish().find(text + "\r\n"));
    EXPECT_EQ(text + "\r\n", Testing::ReadFileBytes(folder.Child("Service.log")));
    const std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(ServiceLog::ErrorType, entries[0].type);
    EXPECT_EQ(ServiceLog::ErrorEventId, entries[0].eventId);
    EXPECT_EQ((std::vector<std::wstring>{L"0", std::wstring(text.begin(), text.end())}), entries[0].strings);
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

    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        Connection connection;
        ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
    }
    EXPECT_TRUE(WaitForLiveClients(host, 20000)) << host.Get()->LiveCount() << " left";

    Connection later;
    ASSERT_TRUE(ConnectAndRegister(later, host, "Service"));
    later.Close();
    EXPECT_TRUE(WaitForLiveClients(host, 10000)) << host.Get()->LiveCount() << " left";

    ASSERT_TRUE(host.StopWithin(30000));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Testing::PipeOpenError(host.Name()));
    EXPECT_EQ(0, Testing::LivePipeResults());
    capture.Finish();
}

TEST(ListenerTest, DestructionWithThreeClientsConnectedEndsThemAll)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Connection connections[3];
    for (Connection& connection : connections) {
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    }
    EXPECT_EQ(3, host.Get()->LiveCount());

    ASSERT_TRUE(host.StopWithin(30000)) << "the listener's destructor did not return";
    for (Connection& connection : connections) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(Result::Closed, connection.ReadMessage(10000, answer));
    }
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Testing::PipeOpenError(host.Name()));
    EXPECT_EQ(0, Testing::LivePipeResults());
    const std::string out = capture.Finish();
    EXPECT_EQ(3u, CountOf(out, " Client destructor\r\n")) << out;
}

// Drives the instances the listener opens, through their call table: the first `noData`
// ConnectNamedPipe calls answer ERROR_NO_DATA as if a client had come and gone; on the first
// `leaveCount` calls a client connects and leaves before the accept begins; for the
// instance numbered `failHandOver` a client connects before the accept begins and leaves
// once it has begun, before the accepted instance can be handed to a client; the accept of
// the instance numbered `cancel` is cancelled once it has begun.
struct OpenScript
{
    std::wstring name;
    int noData = 0;
    int leaveCount = 0;
    int failHandOver = 0;
    int cancel = 0;
    int opened = 0;
    // Set when the instance after the cancelled one begins its accept.
    Core::ManualResetEvent replaced{false};
};
OpenScript* openScript = nullptr;

BOOL WINAPI ScriptedConnect(HANDLE pipe, LPOVERLAPPED overlapped)
{
    OpenScript& script = *openScript;
    const int number = ++script.opened;
    if (number <= script.noData) {
        SetLastError(ERROR_NO_DATA);
        return FALSE;
    }
    HANDLE client = INVALID_HANDLE_VALUE;
    if (number <= script.leaveCount || number == script.failHandOver)
        client = CreateFileW(script.name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (number <= script.leaveCount && client != INVALID_HANDLE_VALUE) {
        CloseHandle(client);
        client = INVALID_HANDLE_VALUE;
    }
    const BOOL connected = ConnectNamedPipe(pipe, overlapped);
    const DWORD error = GetLastError();
    // The completion waits for the listener's lock, held by the caller: the client is gone
    // before the hand-over, and the cancellation before the completion.
    if (client != INVALID_HANDLE_VALUE)
        CloseHandle(client);
    if (number == script.cancel)
        CancelIoEx(pipe, overlapped);
    if (script.cancel != 0 && number == script.cancel + 1)
        script.replaced.Set();
    SetLastError(error);
    return connected;
}

const Core::Net::NamedPipe::SystemCalls ScriptedCalls = {ScriptedConnect, CreateThreadpoolIo, ReadFile,
                                                         GetTickCount64};

Listener::PipeSettings ScriptedSettings()
{
    Listener::PipeSettings settings = {};
    settings.calls = &ScriptedCalls;
    settings.observer = Testing::CountedPipeResults();
    return settings;
}

// A listener host whose instances follow the script.
struct ScriptedHost
{
    explicit ScriptedHost(OpenScript& script) : host(nullptr, ScriptedSettings())
    {
        script.name = host.Name();
        openScript = &script;
    }
    ~ScriptedHost()
    {
        host.Stop();
        openScript = nullptr;
    }

    ListenerHost host;
};

TEST(ListenerTest, ClientsThatLeaveBeforeTheAcceptBeginsDoNotStopTheListener)
{
    struct Row
    {
        const char* label;
        int noData;
        int leaveCount;
        int connectCalls;  // ConnectNamedPipe calls until an accept waits
    };
    const Row rows[] = {
        // The instance is reset and waits again.
        {"one client came and went", 0, 1, 2},
        // Sixteen in a row use up an instance; a fresh one takes over.
        {"twenty in a row", 20, 0, 21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        OutputCapture capture;
        OpenScript script;
        script.noData = row.noData;
        script.leaveCount = row.leaveCount;
        ScriptedHost scripted(script);
        ListenerHost& host = scripted.host;
        ASSERT_TRUE(host.Start());
        EXPECT_EQ(row.connectCalls, script.opened);

        Connection connection;
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
        connection.Close();
        host.Stop();
        capture.Finish();
    }
}

TEST(ListenerTest, FailedHandOverClosesTheInstanceAndTheNextClientIsServed)
{
    OutputCapture capture;
    OpenScript script;
    script.failHandOver = 1;
    ScriptedHost scripted(script);
    ListenerHost& host = scripted.host;
    ASSERT_TRUE(host.Start());

    // The first instance's client left before its read could start; the listener went on.
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    EXPECT_GE(script.opened, 2);
    connection.Close();

    ASSERT_TRUE(host.StopWithin(30000));
    // Neither the accepted-and-abandoned instance nor the waiting one is left.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Testing::PipeOpenError(host.Name()));
    EXPECT_EQ(0, Testing::LivePipeResults());
    const std::string out = capture.Finish();
    // Two clients were constructed (the first failed to start reading), one destroyed.
    EXPECT_EQ(2u, CountOf(out, " Client constructor\r\n")) << out;
    EXPECT_EQ(1u, CountOf(out, " Client destructor\r\n")) << out;
}

// An accept that ends without a client (cancelled) makes no client: a fresh instance waits
// and serves the next one.
TEST(ListenerTest, CancelledAcceptMakesNoClientAndAFreshInstanceServesTheNext)
{
    OutputCapture capture;
    OpenScript script;
    script.cancel = 1;
    ScriptedHost scripted(script);
    ListenerHost& host = scripted.host;
    ASSERT_TRUE(host.Start());
    // The cancelled instance stays open to clients until the listener has closed it: the
    // client comes once it is gone (its holder ended on the disposal thread).
    ASSERT_TRUE(script.replaced.WaitOne(10000));
    ASSERT_TRUE(host.Get()->WaitUntilAllEnded(10000));

    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    // The cancelled instance, the one that served, the one waiting for the next client.
    EXPECT_EQ(3, script.opened);
    connection.Close();
    ASSERT_TRUE(host.StopWithin(30000));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Testing::PipeOpenError(host.Name()));
    const std::string out = capture.Finish();
    EXPECT_EQ(1u, CountOf(out, " Client constructor\r\n")) << out;
    EXPECT_EQ(1u, CountOf(out, "Received 48 bytes")) << out;
}

// After a busy moment the pool lets its extra threads go; the connections they served, and the
// instance waiting for the next client, must stay usable: their pending reads and accept do
// not belong to those threads.
TEST(ListenerTest, ConnectionsAnswerAfterTheBusyMomentsThreadsAreGone)
{
    const int Clients = 48;
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    // One client first, so that the disposal thread and the pool's own threads are counted.
    Connection first;
    ASSERT_TRUE(ConnectAndRegister(first, host, "Service"));
    const int threadsBefore = Testing::ProcessThreadCount();
    ASSERT_GT(threadsBefore, 0);

    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < Clients; ++i)
        connections.emplace_back(new Connection());
    Core::ManualResetEvent go(false);
    std::atomic<int> registered(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < Clients; ++i) {
        threads.emplace_back([&, i]() {
            go.WaitOne(30000);
            if (ConnectAndRegister(*connections[i], host, "Service"))
                ++registered;
        });
    }
    go.Set();
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_EQ(Clients, registered.load());
    const int threadsBusy = Testing::ProcessThreadCount();

    EXPECT_TRUE(Testing::WaitForThreadCountAtMost(threadsBefore, 60000))
        << "the pool kept " << Testing::ProcessThreadCount() << " threads (" << threadsBefore << " before, "
        << threadsBusy << " when busy)";

    for (int i = 0; i < Clients; ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> answer;
        ASSERT_EQ(Result::Answer, connections[i]->Exchange(RegisterRecord("Service"), answer));
        EXPECT_EQ(3, TypeOf(answer));
    }
    // The instance that waited through the quiet time still takes a client.
    Connection last;
    ASSERT_TRUE(ConnectAndRegister(last, host, "Service"));

    connections.clear();
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(static_cast<size_t>(Clients + 2), CountOf(out, " Client constructor\r\n"))
        << out.substr(0, 3000);
    EXPECT_EQ(0u, CountOf(out, "I/O operation aborted")) << out.substr(0, 3000);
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
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Testing::PipeOpenError(host.Name()));
    EXPECT_EQ(0, Testing::LivePipeResults());
    // Every client the listener held was ended and deleted before its destructor returned.
    const std::string out = capture.Finish();
    EXPECT_EQ(0u, CountOf(out, " hangs!")) << out;
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
