#ifndef TESTING_LISTENERTESTHOST_H
#define TESTING_LISTENERTESTHOST_H

// Test-only: included by the coordinator's _test files, never by the library.

#include "core/win32/Windows.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/Client.h"
#include "coordinator/ISessionLogin.h"
#include "coordinator/Listener.h"
#include "core/net/NamedPipe.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "testing/CoordinatorRecords.h"
#include "testing/PipeExchange.h"
#include "testing/PipeResultCount.h"
#include "testing/PipeTestNames.h"
#include "testing/StdoutCapture.h"

namespace Tollbeck {
namespace Service {
namespace TestHost {

// "\\.\pipe\Vantrel Mail Service Test-<pid>-<test name>": no two tests, and no running
// coordinator, share a pipe.
inline std::wstring PipeNameForTest()
{
    return Testing::PipeNameForTest(L"Vantrel Mail Service Test");
}

// A listener served in this process; deleted (with its clients) by Stop or the destructor.
// Its pipes count their results (Testing::LivePipeResults) unless other settings are given.
class ListenerHost
{
public:
    explicit ListenerHost(ISessionLogin* service = nullptr,
                          const Listener::PipeSettings& pipeSettings = Counted(),
                          DWORD budgetWaitMilliseconds = MessageBudget::DefaultWaitMilliseconds)
        : name(PipeNameForTest()),
          listener(new Listener(service, name.c_str(), pipeSettings, nullptr, budgetWaitMilliseconds))
    {
    }
    ~ListenerHost() { Stop(); }
    ListenerHost(const ListenerHost&) = delete;
    ListenerHost& operator=(const ListenerHost&) = delete;

    bool Start() { return listener->Start(); }
    void Stop()
    {
        delete listener;
        listener = nullptr;
    }
    // Deletes the listener on another thread and answers whether that ended within ms. The
    // listener is that thread's from then on, also when it did not end in time.
    bool StopWithin(DWORD milliseconds)
    {
        Listener* stopping = listener;
        listener = nullptr;
        HANDLE thread = CreateThread(nullptr, 0, DeleteListener, stopping, 0, nullptr);
        if (thread == nullptr) {
            delete stopping;
            return false;
        }
        const bool ended = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return ended;
    }
    const std::wstring& Name() const { return name; }
    Listener* Get() const { return listener; }

    // The settings that count every pipe's results.
    static Listener::PipeSettings Counted()
    {
        Listener::PipeSettings settings = {};
        settings.observer = Testing::CountedPipeResults();
        return settings;
    }

private:
    static DWORD WINAPI DeleteListener(void* listener)
    {
        delete static_cast<Listener*>(listener);
        return 0;
    }

    std::wstring name;
    Listener* listener;  // owned; null once stopped
};

using Testing::BareRecord;
using Testing::RecordOf;
using Testing::RegisterRecord;
using Testing::WriteLogRecord;

inline uint16_t TypeOf(const std::vector<uint8_t>& record)
{
    return record.size() >= RecordHeaderSize ? GetRecordType(record.data()) : 0xFFFF;
}

// The code and text of an error answer; false when it is not one.
inline bool ReadError(const std::vector<uint8_t>& record, uint32_t& code, std::wstring& text)
{
    ErrorResponseMessage error;
    if (!error.FromRecord(record.data(), static_cast<uint32_t>(record.size())))
        return false;
    code = error.GetCode();
    text = error.GetText();
    return true;
}

// A connection to the host's pipe with the protocol key.
class Connection : public Testing::PipeExchange
{
public:
    Connection() : Testing::PipeExchange(ProtocolKey, ProtocolIV) {}

    // Sends the record and reads the deciphered answer.
    Result Exchange(const std::vector<uint8_t>& record, std::vector<uint8_t>& answer, DWORD timeoutMs = 10000)
    {
        if (!SendRecord(record))
            return Result::Failed;
        return ReadRecord(timeoutMs, answer);
    }
};

// Connects the connection to the host's pipe and registers it under `module`; on failure
// the message names the step (and the pipe error, for the connect).
inline ::testing::AssertionResult ConnectAndRegister(Connection& connection, const ListenerHost& host,
                                                     const char* module)
{
    if (!connection.Connect(host.Name(), 10000))
        return ::testing::AssertionFailure() << "Connect: " << connection.LastError();
    std::vector<uint8_t> answer;
    const Testing::PipeExchange::Result result = connection.Exchange(RegisterRecord(module), answer);
    if (result != Testing::PipeExchange::Result::Answer)
        return ::testing::AssertionFailure() << "registering " << module << " gave result "
                                             << static_cast<int>(result) << ", not an answer";
    return ::testing::AssertionSuccess();
}

// "<prefix>-<pid>": a module (event source) name no other test process shares.
inline std::string ModuleForTest(const char* prefix)
{
    return std::string(prefix) + "-" + std::to_string(GetCurrentProcessId());
}

// How long a test waits before it calls a missing answer "no answer".
const DWORD NoAnswerMilliseconds = 500;

// Waits until every client the host's listener took has been disposed of and deleted and
// the live count reads 0, for at most milliseconds. The accept of a client that has already
// left may complete after the others have ended and make one more connection, so the count
// is polled, each step a bounded wait for the ends.
inline bool WaitForLiveClients(const ListenerHost& host, DWORD milliseconds)
{
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        const DWORD step = now < deadline ? static_cast<DWORD>(deadline - now < 50 ? deadline - now : 50) : 0;
        if (host.Get()->WaitUntilAllEnded(step) && host.Get()->LiveCount() == 0)
            return true;
        if (now >= deadline)
            return false;
    }
}

// Ends the capture and gives its text; when the test has failed, the text also goes to stderr.
inline std::string FinishCapture(Testing::StdoutCapture& capture)
{
    std::string out = capture.Finish();
    if (::testing::Test::HasFailure())
        fprintf(stderr, "---- captured output ----\n%s\n---- end ----\n", out.c_str());
    return out;
}

// Captures this process's stdout for one test. Finish (or the destructor, when an assertion
// left early) ends it through FinishCapture, so the failure messages printed during the
// capture are not lost.
class OutputCapture
{
public:
    OutputCapture() : finished(false) {}
    ~OutputCapture() { Finish(); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string Finish()
    {
        if (finished)
            return std::string();
        finished = true;
        return FinishCapture(capture);
    }

private:
    Testing::StdoutCapture capture;
    bool finished;
};

// The set-up most request tests share: stdout captured, a listener served in this process,
// and one connection to it. The test drives the members; they are destroyed in reverse
// order, so the capture outlives the listener.
struct HostedConnection
{
    explicit HostedConnection(ISessionLogin* service = nullptr) : host(service) {}

    // Starts the listener, connects, and registers the connection under module.
    ::testing::AssertionResult StartAndRegister(const char* module)
    {
        if (!host.Start())
            return ::testing::AssertionFailure() << "Listener::Start failed";
        return ConnectAndRegister(connection, host, module);
    }
    // Closes the connection, stops the listener and gives the captured output.
    std::string Finish()
    {
        connection.Close();
        host.Stop();
        return capture.Finish();
    }

    OutputCapture capture;
    ListenerHost host;
    Connection connection;
};

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

}  // namespace TestHost
}  // namespace Service
}  // namespace Tollbeck

#endif  // TESTING_LISTENERTESTHOST_H
