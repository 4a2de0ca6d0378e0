#include "updater/ServiceClient.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/MessageRecord.h"
#include "testing/ClientTestSupport.h"
#include "testing/CoreStringText.h"
#include "testing/PipeExchange.h"
#include "testing/StdoutCapture.h"
#include "testing/SystemMessage.h"
#include "testing/UpdaterTestSupport.h"
#include "updater/Service.h"
#include "updater/ServiceListener.h"

using Testing::CoreStringText;
using Testing::PipeExchange;
using Tollbeck::Updater::Service;
using Tollbeck::Updater::ServiceClient;
using Tollbeck::Updater::ServiceListener;

TEST(ServiceClientTest, UnknownCommandsAndUnsafePathsAreAnsweredWithoutAnInstall)
{
    // Not started: none of these reach the install.
    Service service;
    static const struct
    {
        const char* request;
        const char* answer;
    } rows[] = {
        {"Foo:bar", "Error:UnknowCommand"},
        {"", "Error:UnknowCommand"},
        {"Install:\\\\server\\share\\p.msi", "InstallResult:Error:161:"},
        {"install:p.msi", "InstallResult:Error:161:"},
        // Devices: a read of one may never end.
        {"Install:C:\\windows\\COM1.msi", "InstallResult:Error:161:"},
        {"Install:C:\\x\\nul.msi", "InstallResult:Error:161:"},
        {"Install:C:\\x\\CON", "InstallResult:Error:161:"},
        {"Install:C:\\x\\lpt9.msi.", "InstallResult:Error:161:"},
        {"Install:C:\\x\\aux .msi", "InstallResult:Error:161:"},
        {"Install:C:\\x\\COM1\\p.msi", "InstallResult:Error:161:"},
        {"Install:C:\\x/conin$/p.msi", "InstallResult:Error:161:"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        EXPECT_EQ(row.answer, CoreStringText(ServiceClient::Answer(service, row.request)));
    }
    EXPECT_EQ("InstallResult:OK", CoreStringText(ServiceClient::FormatInstallResult("OK")));
}

namespace {

// A started service with its pipe on a name of the test's own, and stdout captured.
class ServedPipe
{
public:
    explicit ServedPipe(Service::Settings settings = Service::Settings(),
                        DWORD budgetWait = Tollbeck::MessageBudget::DefaultWaitMilliseconds)
        : hosted(settings), name(ClientTesting::PipeName("-updater")), budgetWait(budgetWait)
    {
    }
    ~ServedPipe() { Stop(); }

    ::testing::AssertionResult Start()
    {
        ::testing::AssertionResult started = hosted.Start();
        if (!started)
            return started;
        listener.reset(new ServiceListener(hosted.service.get(), name.c_str(), budgetWait));
        if (listener->Listen() != 1)
            return ::testing::AssertionFailure() << "Listen failed";
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult Connect(PipeExchange& connection)
    {
        if (!connection.Connect(name, 10000))
            return ::testing::AssertionFailure() << "Connect " << connection.LastError();
        return ::testing::AssertionSuccess();
    }
    // Ends the pipe and answers what it printed.
    std::string Stop()
    {
        listener.reset();
        return capture.Finish();
    }

    Testing::StdoutCapture capture;
    UpdaterTesting::HostedService hosted;
    std::wstring name;
    DWORD budgetWait;
    std::unique_ptr<ServiceListener> listener;
};

std::string Untrusted(const std::string& path)
{
    return "InstallResult:Error:-1:The installer package is either incomplete or not properly "
           "signed.\r\nPackage=[" +
           path + "]";
}

}  // namespace

TEST(ServiceClientTest, InstallRequestsAreAnsweredInOrderOnOneConnection)
{
    ServedPipe served;
    ASSERT_TRUE(served.Start());
    PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(connection));
    const std::string unsigned_ = UpdaterTesting::Package("antispam-1.3.msi");
    const std::string exe = UpdaterTesting::Package("antispam-1.3-signed.exe");
    EXPECT_EQ(Untrusted(unsigned_), UpdaterTesting::Ask(connection, "Install:" + unsigned_));
    // Trusted, but not ".msi": the code the pipe sets beforehand, no message.
    EXPECT_EQ("InstallResult:Error:1620:", UpdaterTesting::Ask(connection, "INSTALL:" + exe));
    EXPECT_EQ(Untrusted(""), UpdaterTesting::Ask(connection, "Install"));
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "Update:" + exe));
    EXPECT_EQ("InstallResult:Error:161:",
              UpdaterTesting::Ask(connection, "Install:\\\\127.0.0.1\\share\\p.msi"));
    // A device is refused before anything reads it, and the next request is served.
    EXPECT_EQ("InstallResult:Error:161:", UpdaterTesting::Ask(connection, "Install:C:\\windows\\COM1.msi"));
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "x"));
    connection.Close();
    const std::string printed = served.Stop();
    EXPECT_EQ(0u, printed.find("Listening on " + UpdaterTesting::Narrow(served.name) + "\r\n")) << printed;
    EXPECT_NE(std::string::npos, printed.find(" ~ServiceClient\r\n")) << printed;
    // The refused path left no entry: two for each untrusted package only.
    EXPECT_EQ(4u, served.hosted.EntriesAfterRunning().size());
}

TEST(ServiceClientTest, LongRequestArrivesInSeveralReadsAndIsAnsweredOnce)
{
    ServedPipe served;
    ASSERT_TRUE(served.Start());
    PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(connection));
    const std::string path = "C:\\" + std::string(2000, 'a') + ".msi";
    EXPECT_EQ(Untrusted(path), UpdaterTesting::Ask(connection, "Install:" + path));
    // Answered once: a second answer would be read here instead of this request's.
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "x"));
}

TEST(ServiceClientTest, RequestOverTheLimitClosesTheConnection)
{
    ServedPipe served;
    ASSERT_TRUE(served.Start());
    PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(connection));
    const std::string request = "Install:C:\\" + std::string(ServiceListener::RequestLimit, 'a');
    // Refused at its first piece, so the write may fail part-way: either is fine.
    connection.SendRaw(std::vector<uint8_t>(request.begin(), request.end()));
    std::vector<uint8_t> answer;
    EXPECT_EQ(PipeExchange::Result::Closed, connection.ReadMessage(10000, answer));
    // The pipe still takes the next client.
    PipeExchange next(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(next));
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(next, "x"));
}

// A request that finds no room in the budget within its bound is answered busy, error 170 with
// the system's text for it, and installs nothing; the connection serves on.
TEST(ServiceClientTest, RequestThatFindsNoRoomInTimeIsAnsweredBusy)
{
    ServedPipe served(Service::Settings(), 300);
    ASSERT_TRUE(served.Start());
    Tollbeck::MessageBudget& budget = *served.listener->GetBudget();
    ASSERT_TRUE(budget.Take(budget.Limit()));
    PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(connection));
    // Longer than one read: only those wait for room.
    const std::string request = "Install:C:\\" + std::string(3000, 'b') + ".msi";
    const std::string busy = "InstallResult:Error:170:" + Testing::SystemMessage(ERROR_BUSY);
    EXPECT_EQ(busy, CoreStringText(ServiceClient::BusyAnswer()));
    EXPECT_EQ(busy, UpdaterTesting::Ask(connection, request));
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "x"));
    budget.Give(budget.Limit());
    EXPECT_EQ(0u, budget.InUse());
    EXPECT_TRUE(served.hosted.EntriesAfterRunning().empty());
}

TEST(ServiceClientTest, ClientsInstallingAtOnceAreServedOneInstallAtATime)
{
    ServedPipe served;
    ASSERT_TRUE(served.Start());
    const std::string refused = UpdaterTesting::Package("refused-signed.msi");
    const std::string unsigned_ = UpdaterTesting::Package("antispam-1.3.msi");
    std::string answers[2];
    struct Request
    {
        ServedPipe* served;
        std::string text;
        std::string* answer;
    } requests[2] = {{&served, "Install:" + refused, &answers[0]},
                     {&served, "Install:" + unsigned_, &answers[1]}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(
            nullptr, 0,
            [](void* parameter) -> DWORD {
                Request* request = static_cast<Request*>(parameter);
                PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
                *request->answer = request->served->Connect(connection)
                                       ? UpdaterTesting::Ask(connection, request->text)
                                       : "<no pipe>";
                return 0;
            },
            &requests[i], 0, nullptr);
        ASSERT_NE(nullptr, threads[i]);
    }
    // And a check of the worker's own at the same time: its package fails the same way.
    uint32_t code = 0;
    Core::String message;
    EXPECT_FALSE(served.hosted.service->InstallPackage(refused.c_str(), code, message));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, threads, TRUE, 60000));
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INSTALL_FAILURE), code);
    // Each answer is its own install's: no message crossed over.
    EXPECT_EQ("InstallResult:Error:1603:", answers[0]);
    EXPECT_EQ(Untrusted(unsigned_), answers[1]);
}
