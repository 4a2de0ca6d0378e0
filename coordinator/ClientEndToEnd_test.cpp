// The coordinator's client (client/) against the coordinator's listener, in this process and
// from a second process (CoordinatorClient.exe, built beside this test program).

#include "core/win32/Windows.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ServiceConnector.h"
#include "core/ManualResetEvent.h"
#include "core/UnicodeString.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/ScopedMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/ChildProcess.h"
#include "testing/ListenerTestHost.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"
#include "testing/StdoutCapture.h"

namespace Tollbeck {
namespace Service {
namespace {

using TestHost::ListenerHost;
namespace ClientResult = Tollbeck::ClientResult;

// Bounds each client exchange in milliseconds, as passed to every Client constructor here.
const uint32_t IoTimeout = 15000;
// Milliseconds a child CoordinatorClient.exe run may take before ChildProcess::Run gives up on it.
const DWORD ChildTimeout = 60000;
// Event id put on every entry WriteInformation sends; CountEntries matches on the same value, so
// entries with any other id are not counted.
const uint32_t InformationEventId = 0xC0020100;

// Sends one information entry through the client's connector; the answer's type, or -1 with
// the exchange's result in *result.
int WriteInformation(Tollbeck::Client& client, const wchar_t* text, int* result,
                     uint32_t* errorCode = nullptr)
{
    // The text goes into a UnicodeString because WriteLogRequestMessage takes one; entry type 4
    // here is the same type CountEntries later requires.
    Core::UnicodeString unicode;
    unicode = text;
    WriteLogRequestMessage request(4, InformationEventId, unicode, WriteLogRequestMessage::NoNumber);
    ITollbeckMessage* answer = nullptr;
    *result = client.GetConnector()->SendRequest(&request, &answer);
    request.Clear();
    // On failure the answer is never touched or taken into ownership; the caller learns why from
    // *result.
    if (*result != ClientResult::Success)
        return -1;
    // From here on the ScopedMessage holds the answer for every return below.
    ScopedMessage owned(answer);
    int type = answer->GetType();
    // The downcast is made only when the type says ErrorResponse, and the code is read only when
    // the caller asked for it.
    if (type == MessageType::ErrorResponse && errorCode != nullptr)
        *errorCode = static_cast<ErrorResponseMessage*>(answer)->GetCode();
    return type;
}

// Counts entries that match on all of source, type 4, event id and a single string equal to text;
// the tests expect exactly 1 per write, so a lost entry gives 0 and a duplicate gives 2.
size_t CountEntries(const std::vector<Testing::EventLogRecorder::Entry>& entries, const char* source,
                    const std::wstring& text)
{
    size_t count = 0;
    for (const Testing::EventLogRecorder::Entry& entry : entries) {
        if (entry.source == source && entry.type == 4 && entry.eventId == InformationEventId &&
            entry.strings.size() == 1 && entry.strings[0] == text)
            ++count;
    }
    return count;
}

// Registers once, then checks that a second Register on the same client is refused with WrongState
// and that the one written entry reaches the event log under the module's name.
TEST(ClientEndToEndTest, UpdaterRegistersAndItsLogEntryReachesTheEventLog)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Updater");
    ASSERT_TRUE(scratch.HasTurn());
    // Capture begins before the host starts and ends after it stops, so all of the listener's
    // printed lines, including the handler's Module= line, end up in out.
    Testing::StdoutCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    {
        // The client lives only in this block, so it is destroyed and its connection ended before
        // host.Stop() runs.
        Tollbeck::Client client("Updater", host.Name().c_str(), IoTimeout);
        ASSERT_EQ(ClientResult::Success, client.Register());
        int32_t state = 0;
        client.GetState(&state);
        EXPECT_EQ(Tollbeck::Client::StateRegistered, state);
        EXPECT_EQ(ClientResult::WrongState, client.Register());

        int result = 0;
        EXPECT_EQ(MessageType::SuccessResponse, WriteInformation(client, L"Running", &result));
        EXPECT_EQ(ClientResult::Success, result);
    }
    host.Stop();
    std::string out = capture.Finish();
    EXPECT_EQ(1u, CountEntries(events.Entries(), "Updater", L"Running"));
    EXPECT_NE(std::string::npos, out.find("RegisterClientRequestHandler() Module=Updater\r\n")) << out;
}

// Error 9 answers a log request on a connection that has not registered; the refusal neither drops
// the connection nor writes any event.
TEST(ClientEndToEndTest, LogEntryBeforeRegisteringIsRefusedWithError9)
{
    RecordedEventLog events;
    Testing::StdoutCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Tollbeck::Client client("Service", host.Name().c_str(), IoTimeout);
    int result = 0;
    uint32_t code = 0;
    EXPECT_EQ(MessageType::ErrorResponse, WriteInformation(client, L"too early", &result, &code));
    EXPECT_EQ(9u, code);
    // The connection stays open and registers afterwards.
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_TRUE(client.GetConnector()->IsConnected());
    host.Stop();
    capture.Finish();
    // Zero entries show that the refused request was never handled.
    EXPECT_EQ(0u, events.Entries().size());
}

TEST(ClientEndToEndTest, AbsentCoordinatorGives12ThenTheSameClientRegisters)
{
    Testing::StdoutCapture capture;
    // The host is built but not started, so its pipe name exists with no pipe behind it.
    ListenerHost host;
    Tollbeck::Client client("Service", host.Name().c_str(), IoTimeout);
    // A failed connect leaves the client in StateNone, and the same object registers once the
    // listener is up, so nothing left over from the failure blocks a retry.
    EXPECT_EQ(ClientResult::CannotConnect, client.Register());
    int32_t state = -1;
    client.GetState(&state);
    EXPECT_EQ(Tollbeck::Client::StateNone, state);

    ASSERT_TRUE(host.Start());
    EXPECT_EQ(ClientResult::Success, client.Register());
    client.GetState(&state);
    EXPECT_EQ(Tollbeck::Client::StateRegistered, state);
}

TEST(ClientEndToEndTest, RestartedCoordinatorIsReachedAgainOnANewConnection)
{
    Testing::StdoutCapture capture;
    // Held by pointer so the listener can be replaced while the client, built from the first
    // host's name, lives on.
    std::unique_ptr<ListenerHost> host(new ListenerHost());
    ASSERT_TRUE(host->Start());
    Tollbeck::Client client("Service", host->Name().c_str(), IoTimeout);
    ASSERT_EQ(ClientResult::Success, client.Register());

    // Resetting destroys the first host before the second starts; the test expects the new one to
    // answer on the name the client already holds.
    host.reset(new ListenerHost());
    ASSERT_TRUE(host->Start());
    // The old handle leads to the stopped listener: that exchange fails and gives it up.
    int result = 0;
    EXPECT_EQ(-1, WriteInformation(client, L"lost", &result));
    EXPECT_EQ(ClientResult::WriteFailed, result);
    // After WriteFailed the connector has dropped its handle, so the next send connects anew.
    EXPECT_FALSE(client.GetConnector()->IsConnected());
    // The next one reaches the new listener, which has not seen this module register: the
    // client still counts itself registered, the coordinator answers "Not in client state".
    uint32_t code = 0;
    EXPECT_EQ(MessageType::ErrorResponse, WriteInformation(client, L"after restart", &result, &code));
    EXPECT_EQ(9u, code);
    EXPECT_TRUE(client.GetConnector()->IsConnected());
}

TEST(ClientEndToEndTest, SixteenClientsRegisteringAtOnceAllGetIn)
{
    // They queue for the listener's one waiting instance: a wait that loses the instance to
    // another client must not cost the registration.
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Service");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::StdoutCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    const int clientCount = 16;
    Core::ManualResetEvent start(false);
    std::vector<int> results(clientCount, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < clientCount; ++i) {
        threads.emplace_back([&, i] {
            Tollbeck::Client client("Service", host.Name().c_str(), IoTimeout);
            // All 16 threads build their clients first and then wait here, so the Register calls
            // start as close together as Set() can make them; the 30 s bound lets a thread go on
            // even if Set() never comes.
            start.WaitOne(30000);
            // Each thread writes only its own slot, so results needs no lock; the joins below make
            // the values visible to the checks.
            results[i] = client.Register();
        });
    }
    start.Set();
    for (std::thread& thread : threads)
        thread.join();
    host.Stop();
    capture.Finish();
    for (int i = 0; i < clientCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ClientResult::Success, results[i]);
    }
}

TEST(ClientEndToEndTest, EightThreadsWriteThroughOneRegisteredClient)
{
    // 8 threads x 25 writes = 200 requests share one registered client and its connector; every
    // text is unique, so each must appear exactly once in the log.
    const int Threads = 8;
    const int PerThread = 25;
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Updater");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::StdoutCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Tollbeck::Client client("Updater", host.Name().c_str(), IoTimeout);
    ASSERT_EQ(ClientResult::Success, client.Register());

    std::atomic<int> successes(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t]() {
            for (int i = 0; i < PerThread; ++i) {
                std::wstring text = L"thread " + std::to_wstring(t) + L" entry " + std::to_wstring(i);
                int result = 0;
                // Only SuccessResponse counts, so an ErrorResponse or a failed exchange brings the
                // total below 200.
                if (WriteInformation(client, text.c_str(), &result) == MessageType::SuccessResponse)
                    ++successes;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    host.Stop();
    capture.Finish();

    EXPECT_EQ(Threads * PerThread, successes.load());
    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    for (int t = 0; t < Threads; ++t) {
        for (int i = 0; i < PerThread; ++i) {
            std::wstring text = L"thread " + std::to_wstring(t) + L" entry " + std::to_wstring(i);
            EXPECT_EQ(1u, CountEntries(entries, "Updater", text)) << t << "/" << i;
        }
    }
}

// Runs CoordinatorClient.exe (built beside this program) with the arguments and answers its
// exit code (or -1) and output.
int RunClientProgram(const std::string& arguments, std::string& output)
{
    return Testing::ChildProcess::Run(Testing::ChildProcess::BesideThisProgram("CoordinatorClient.exe"),
                                      arguments, output, ChildTimeout);
}

std::string Narrow(const std::wstring& text)
{
    // Each wide character becomes one char by plain conversion, so the length stays the same; used
    // here to pass pipe names on a command line.
    return std::string(text.begin(), text.end());
}

TEST(ClientEndToEndTest, ClientProgramRegistersAndWritesFromAnotherProcess)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Updater");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::StdoutCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());

    std::string output;
    // The /pipe: and /log: arguments are quoted whole because they may hold spaces; /count:3 asks
    // for three writes, matched by the three entries checked below.
    int exitCode = RunClientProgram("\"/pipe:" + Narrow(host.Name()) +
                                        "\" /module:Updater \"/log:From another process\" "
                                        "/count:3",
                                    output);
    // The host is stopped only after the child has ended, since Run returns its exit code.
    host.Stop();
    capture.Finish();
    EXPECT_EQ(0, exitCode) << output;
    EXPECT_NE(std::string::npos, output.find("Register=1 State=2\r\n")) << output;
    EXPECT_NE(std::string::npos, output.find("WriteLog=1 Count=3\r\n")) << output;
    EXPECT_EQ(3u, CountEntries(events.Entries(), "Updater", L"From another process"));
}

TEST(ClientEndToEndTest, ClientProgramWithoutCoordinatorExitsWith12)
{
    Testing::StdoutCapture capture;
    ListenerHost host;  // never started: its pipe does not exist
    std::string output;
    int exitCode = RunClientProgram("\"/pipe:" + Narrow(host.Name()) + "\" /module:Service", output);
    // With no pipe, the child's exit code equals ClientResult::CannotConnect, the same 12 its
    // printed Register= line shows, and its state stays 0.
    EXPECT_EQ(ClientResult::CannotConnect, exitCode) << output;
    EXPECT_NE(std::string::npos, output.find("Register=12 State=0\r\n")) << output;
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
