#include "updater/ServiceClient.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ManualResetEvent.h"
#include "protocol/MessageRecord.h"
#include "testing/ClientTestSupport.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/PipeExchange.h"
#include "testing/StdoutCapture.h"
#include "testing/SystemMessage.h"
#include "testing/UpdaterTestSupport.h"
#include "updater/PackageInstaller.h"
#include "updater/Service.h"
#include "updater/ServiceListener.h"

using Testing::CoreStringText;
using Testing::PipeExchange;
using Tollbeck::Updater::PackageInstaller;
using Tollbeck::Updater::Service;
using Tollbeck::Updater::ServiceClient;
using Tollbeck::Updater::ServiceListener;

TEST(ServiceClientTest, UnknownCommandsAndUnsafePathsAreAnsweredAtOnceAndInstallsQueued)
{
    static const struct
    {
        const char* request;
        const char* answer;  // null: an install to queue, of path
        const char* path;
    } rows[] = {
        {"Foo:bar", "Error:UnknowCommand", nullptr},
        {"", "Error:UnknowCommand", nullptr},
        {"Install:\\\\server\\share\\p.msi", "InstallResult:Error:161:", nullptr},
        {"install:p.msi", "InstallResult:Error:161:", nullptr},
        // Devices: a read of one may never end.
        {"Install:C:\\windows\\COM1.msi", "InstallResult:Error:161:", nullptr},
        {"Install:C:\\x\\nul.msi", "InstallResult:Error:161:", nullptr},
        {"Install:C:\\x\\CON", "InstallResult:Error:161:", nullptr},
        {"Install:C:\\x\\lpt9.msi.", "InstallResult:Error:161:", nullptr},
        {"Install:C:\\x\\aux .msi", "InstallResult:Error:161:", nullptr},
        {"Install:C:\\x\\COM1\\p.msi", "InstallResult:Error:161:", nullptr},
        {"Install:C:\\x/conin$/p.msi", "InstallResult:Error:161:", nullptr},
        {"INSTALL:C:\\x\\p.msi", nullptr, "C:\\x\\p.msi"},
        // No path at all: the signature check refuses it, naming the empty path.
        {"Install", nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        Core::String answer;
        Core::String path;
        EXPECT_EQ(row.answer != nullptr, ServiceClient::AnswerAtOnce(row.request, answer, path));
        if (row.answer != nullptr) {
            EXPECT_EQ(row.answer, CoreStringText(answer));
        } else {
            EXPECT_EQ(row.path, CoreStringText(path));
        }
    }
    EXPECT_EQ("InstallResult:OK", CoreStringText(ServiceClient::InstallAnswer(true, 0, "")));
    EXPECT_EQ("InstallResult:Error:1603:text",
              CoreStringText(ServiceClient::InstallAnswer(false, 1603, "text")));
    EXPECT_EQ("InstallResult:Error:-1:", CoreStringText(ServiceClient::InstallAnswer(false, 0xFFFFFFFF, "")));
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

// Install requests wait in the queue without a thread: with an install running and the queue
// full, a fresh client is answered at once, a further install is answered busy at once, and
// the stop answers every waiting request at once, then lets the install under way end.
TEST(ServiceClientTest, PipeAnswersWhileInstallsRunAndTheQueueIsFullAndTheStopAnswersTheQueue)
{
    UpdaterTesting::HeldInstall held;
    Service::Settings settings;
    settings.installProduct = UpdaterTesting::HeldInstall::Install;
    settings.verifyTrust = UpdaterTesting::TrustEverything;
    ServedPipe served(settings);
    ASSERT_TRUE(served.Start());
    const std::string package = served.hosted.folder.Child("p.msi");
    Testing::WriteFileBytes(package, "package");
    const std::string installText = "Install:" + package;
    const std::vector<uint8_t> install(installText.begin(), installText.end());

    PipeExchange first(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(first));
    ASSERT_TRUE(first.SendRaw(std::vector<uint8_t>(install)));
    ASSERT_TRUE(held.entered.WaitOne(30000));
    // One more than the queue holds, one connection each: whichever comes last is answered busy
    // at once, the others wait in the queue.
    std::vector<std::unique_ptr<PipeExchange>> waiting;
    for (size_t i = 0; i <= PackageInstaller::QueueBound; ++i) {
        waiting.emplace_back(new PipeExchange(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV));
        ASSERT_TRUE(served.Connect(*waiting.back())) << i;
        ASSERT_TRUE(waiting.back()->SendRaw(std::vector<uint8_t>(install))) << i;
    }
    const std::string busy = "InstallResult:Error:170:" + Testing::SystemMessage(ERROR_BUSY);
    EXPECT_EQ(busy, CoreStringText(ServiceClient::BusyAnswer()));
    size_t refused = waiting.size();
    for (int round = 0; round < 500 && refused == waiting.size(); ++round) {
        for (size_t i = 0; i < waiting.size() && refused == waiting.size(); ++i) {
            std::vector<uint8_t> bytes;
            if (waiting[i]->ReadMessage(1, bytes) == PipeExchange::Result::Answer) {
                EXPECT_EQ(busy, std::string(bytes.begin(), bytes.end()));
                refused = i;
            }
        }
    }
    ASSERT_NE(waiting.size(), refused) << "no request was answered busy";
    waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(refused));
    // The queue is full: a fresh client is answered at once, and a further install is busy.
    PipeExchange fresh(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(served.Connect(fresh));
    ULONGLONG started = GetTickCount64();
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(fresh, "hello"));
    const ULONGLONG hello = GetTickCount64() - started;
    started = GetTickCount64();
    EXPECT_EQ(busy, UpdaterTesting::Ask(fresh, "Install:" + package));
    const ULONGLONG refusedIn = GetTickCount64() - started;

    started = GetTickCount64();
    served.hosted.service->Stop(false);
    const std::string stopping =
        "InstallResult:Error:" + std::to_string(PackageInstaller::StoppingCode) + ":";
    for (const std::unique_ptr<PipeExchange>& connection : waiting) {
        std::vector<uint8_t> bytes;
        ASSERT_EQ(PipeExchange::Result::Answer, connection->ReadMessage(10000, bytes));
        EXPECT_EQ(stopping, std::string(bytes.begin(), bytes.end()));
    }
    const ULONGLONG answered = GetTickCount64() - started;
    held.released.Set();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(PipeExchange::Result::Answer, first.ReadMessage(30000, bytes));
    EXPECT_EQ("InstallResult:OK", std::string(bytes.begin(), bytes.end()));
    served.hosted.service->Stop(true);
    const ULONGLONG stopped = GetTickCount64() - started;
    served.Stop();  // what the service printed, so this line shows
    printf("with an install running and %u waiting: \"hello\" answered in %llu ms, a further install busy in "
           "%llu ms; the stop answered every waiting request in %llu ms and ended in %llu ms\n",
           static_cast<unsigned>(PackageInstaller::QueueBound), static_cast<unsigned long long>(hello),
           static_cast<unsigned long long>(refusedIn), static_cast<unsigned long long>(answered),
           static_cast<unsigned long long>(stopped));
    EXPECT_LT(hello, 1000u);
    EXPECT_LT(refusedIn, 1000u);
    EXPECT_LT(stopped, 10000u);
}
