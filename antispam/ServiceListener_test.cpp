#include "antispam/ServiceListener.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "client/Client.h"
#include "core/ManualResetEvent.h"
#include "testing/AntispamPipeHost.h"
#include "testing/CoordinatorDouble.h"
#include "testing/PipeTestNames.h"
#include "testing/ProcessHandleCount.h"
#include "testing/StdoutCapture.h"
#include "testing/TextPipeServer.h"

namespace {

using Testing::AntispamPipeHost;
using Testing::TextClient;

const DWORD Timeout = 10000;

std::string TestName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Opens and closes the pipe at once; false when no instance could be had.
bool ConnectAndLeave(const std::wstring& name)
{
    HANDLE pipe =
        CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(pipe);
    return true;
}

// The service's listener, with the record the stop makes of a disposal thread it terminated
// at hand (the disposal's tests drive the terminate itself).
class RecordingListener : public Tollbeck::Antispam::ServiceListener
{
public:
    using ServiceListener::ServiceListener;
    void RecordTerminatedThread(Core::IDisposable* object) { OnThreadTerminated_(object); }
};

// A disposal thread terminated at the stop is an error entry through the service's coordinator
// client, with the text the listener prints.
TEST(ServiceListenerTest, TerminatedDisposalThreadIsAnErrorEntry)
{
    const std::wstring coordinatorPipe = Testing::PipeNameForTest(L"Vantrel Mail Test");
    Testing::CoordinatorDouble coordinator(coordinatorPipe);
    Testing::ScratchMachineKey machine(TestName());
    const std::wstring servicePipe = Testing::PipeNameForTest(L"Vantrel Quenfold Test");
    Tollbeck::Antispam::Junkwatch::Settings settings;
    settings.machine = &machine.Root();
    settings.pipeName = servicePipe.c_str();
    settings.coordinatorPipe = coordinatorPipe.c_str();
    settings.coordinatorTimeout = 15000;
    Tollbeck::Antispam::Junkwatch service(settings);
    Testing::StdoutCapture capture;
    ASSERT_TRUE(service.Start());
    const size_t before = coordinator.Entries().size();
    const std::wstring name = servicePipe + L"-recorded";
    const std::string text =
        "The disposal thread of " + Narrow(name) + " did not stop in time and was terminated.";
    {
        RecordingListener listener(&service, name.c_str());
        listener.RecordTerminatedThread(nullptr);
    }
    ASSERT_TRUE(coordinator.WaitForEntries(before + 1, Timeout));
    service.Stop();
    EXPECT_NE(std::string::npos, capture.Finish().find(text + "\r\n"));
    const std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(before + 1, entries.size());
    EXPECT_EQ(Tollbeck::Client::ErrorEventType, entries.back().eventType);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_TIMEOUT), entries.back().number);
    EXPECT_EQ(text, Narrow(entries.back().text));
}

TEST(ServiceListenerTest, ListenPrintsThePipeNameOnce)
{
    AntispamPipeHost host(TestName());
    Testing::StdoutCapture capture;
    const bool listening = host.Listen();
    const std::string printed = capture.Finish();
    ASSERT_TRUE(listening);
    EXPECT_EQ("Listening on " + Narrow(host.PipeName()) + "\r\n", printed);
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=1"));
}

TEST(ServiceListenerTest, PipeHeldByAnotherServerFailsListenWithTheLine)
{
    AntispamPipeHost host(TestName());
    // Another server holds the name and allows one instance only.
    HANDLE holder = CreateNamedPipeW(host.PipeName().c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder) << "CreateNamedPipeW " << GetLastError();
    Testing::StdoutCapture capture;
    const bool listening = host.Listen();
    const std::string printed = capture.Finish();
    CloseHandle(holder);
    EXPECT_FALSE(listening);
    EXPECT_EQ("Another server is listening on " + Narrow(host.PipeName()) + "\r\n", printed);
}

TEST(ServiceListenerTest, ClientsThatLeaveAreDeletedWithoutLeaksAndOthersAreServed)
{
    AntispamPipeHost host(TestName());
    // Each client is served once before it leaves, so each connection was made (a client that
    // leaves before its connection is made costs no connection at all).
    auto serveAndLeave = [&host](int id) {
        TextClient client;
        if (!client.Connect(host.PipeName(), Timeout))
            return std::string("<no connection>");
        return client.Exchange("ClientSessionID=" + std::to_string(id));
    };
    const int cycles = 200;
    // Checked once the capture is over: a failure printed meanwhile would be captured.
    std::string failure = "<not listening>";
    bool allDisposed = false;
    const Testing::HandleCount before = Testing::ProcessHandleCount();
    Testing::StdoutCapture capture;
    if (host.Listen()) {
        failure = "OK";
        for (int i = 0; i < cycles && failure == "OK"; ++i)
            failure = serveAndLeave(i);
        allDisposed = host.Listener().WaitForDisposals(cycles, 6 * Timeout);
    }
    // Waits for every deletion.
    host.StopListening();
    const std::string printed = capture.Finish();
    const Testing::HandleCount after = Testing::ProcessHandleCount();
    ASSERT_EQ("OK", failure) << printed.substr(0, 2000);
    ASSERT_TRUE(allDisposed) << host.Listener().Disposals();
    // The pool's threads come and go; a handle kept per connection would show 200.
    EXPECT_LE(after.NotHeldForThreads() - before.NotHeldForThreads(), 10L)
        << "handles before " << before.all << " (" << before.threads << " to threads), after " << after.all
        << " (" << after.threads << " to threads)";
    EXPECT_EQ(static_cast<size_t>(cycles), CountOf(printed, "Client deleted (")) << printed.substr(0, 2000);
    // Each left while its next read was pending: that read failed, and the one after it
    // could not begin.
    EXPECT_EQ(static_cast<size_t>(cycles),
              CountOf(printed, "NamedPipeException 109 in ServiceClient::OnRead_()\r\n\t"))
        << printed.substr(0, 2000);
    EXPECT_EQ(static_cast<size_t>(cycles), CountOf(printed, "Disposing the pipe\r\n"));
}

TEST(ServiceListenerTest, StopWhileClientsKeepConnectingNeverHangs)
{
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        std::unique_ptr<AntispamPipeHost> host(new AntispamPipeHost(TestName() + std::to_string(run)));
        ASSERT_TRUE(host->Listen());
        const std::wstring name = host->PipeName();
        std::atomic<bool> stop(false);
        std::atomic<int> connections(0);
        Core::ManualResetEvent someConnected(false);
        // Bounded by count and time: at most 5000 tries or 60 s.
        std::thread connector([&] {
            const ULONGLONG deadline = GetTickCount64() + 60000;
            for (int i = 0; i < 5000 && !stop && GetTickCount64() < deadline; ++i) {
                if (ConnectAndLeave(name) && ++connections == 3)
                    someConnected.Set();
            }
            someConnected.Set();
        });
        EXPECT_TRUE(someConnected.WaitOne(30000));

        Core::ManualResetEvent stopped(false);
        std::thread stopper([&] {
            host->StopListening();
            stopped.Set();
        });
        const bool inTime = stopped.WaitOne(60000);
        stop = true;
        connector.join();
        if (!inTime) {
            // Leave the hung listener behind rather than wait for it for ever.
            stopper.detach();
            host.release();
            FAIL() << "stopping the listener hung";
        }
        stopper.join();
    }
}

}  // namespace
