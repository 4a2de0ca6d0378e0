#include "core/net/NamedPipe.h"

#include "core/win32/Windows.h"

#include <aclapi.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AsyncCallback.h"
#include "core/IAsyncResult.h"
#include "core/InvalidOperationException.h"
#include "core/NamedPipeException.h"
#include "core/ObjectDisposedException.h"
#include "core/win32/ThreadPool.h"
#include "testing/CoreStringText.h"
#include "testing/PipeResultCount.h"
#include "testing/PipeTimeouts.h"
#include "testing/ProcessHandleCount.h"
#include "testing/TestEvent.h"

namespace {

using Core::AsyncCallback;
using Core::IAsyncResult;
using Core::Net::NamedPipe;
using Testing::CoreStringText;

// Every wait in these tests is bounded by this; none is expected to come near it.
const DWORD Timeout = 15000;

std::string PipeName(const char* suffix = "")
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("\\\\.\\pipe\\CoreNamedPipeTest-") + std::to_string(GetCurrentProcessId()) + "-" +
           info->name() + suffix;
}

std::wstring Widen(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

using Event = Testing::TestEvent;

// Runs work on its own thread and waits for it. A call that does not return in time is a
// hang: the process is ended with a message, since the stuck thread still uses the test's
// objects and nothing else could be trusted afterwards.
void RunBounded(const char* what, const std::function<void()>& work, DWORD milliseconds = Timeout)
{
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread thread([&work, done]() {
        work();
        SetEvent(done);
    });
    if (WaitForSingleObject(done, milliseconds) != WAIT_OBJECT_0) {
        fprintf(stderr, "FATAL: %s did not return within %lu ms\n", what, milliseconds);
        fprintf(stdout, "FATAL: %s did not return within %lu ms\r\n", what, milliseconds);
        fflush(stderr);
        fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    thread.join();
    CloseHandle(done);
}

// Deletes a pipe on another thread: a destructor that does not return is a failure, not a
// hung test program.
struct BoundedDelete
{
    void operator()(NamedPipe* pipe) const
    {
        RunBounded("~NamedPipe", [pipe]() { delete pipe; });
    }
};
typedef std::unique_ptr<NamedPipe, BoundedDelete> PipePtr;

// Runs call, which must throw NamedPipeException carrying code. A call that returns instead
// is a failure, "<what> succeeded", and the answer is false so that the test can stop there.
bool ExpectPipeError(uint32_t code, const char* what, const std::function<void()>& call)
{
    try {
        call();
    } catch (const Core::NamedPipeException& e) {
        EXPECT_EQ(code, e.ErrorCode());
        return true;
    }
    ADD_FAILURE() << what << " succeeded";
    return false;
}

// The client end, opened by the test as any client program would: CreateFileW, waiting
// with WaitNamedPipeW while every instance is busy, then message read mode. Overlapped,
// so that every read and write waits with a time-out.
class TestClient
{
public:
    TestClient() : handle(INVALID_HANDLE_VALUE) {}
    ~TestClient() { Close(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // 0 or the last error.
    DWORD Connect(const std::string& name, DWORD milliseconds = Timeout)
    {
        std::wstring wide = Widen(name);
        DWORD deadline = GetTickCount() + milliseconds;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                break;
            DWORD error = GetLastError();
            LONG left = static_cast<LONG>(deadline - GetTickCount());
            if (error != ERROR_PIPE_BUSY || left <= 0)
                return error;
            WaitNamedPipeW(wide.c_str(), static_cast<DWORD>(left));
        }
        if (handle == INVALID_HANDLE_VALUE)
            return ERROR_PIPE_BUSY;
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(handle, &mode, nullptr, nullptr))
            return GetLastError();
        return 0;
    }

    void Adopt(HANDLE client)
    {
        handle = client;
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
    }

    // 0 or the error; WAIT_TIMEOUT when the write did not finish in time.
    DWORD Write(const void* data, DWORD size, DWORD milliseconds = Timeout)
    {
        DWORD written = 0;
        return Transfer(false, const_cast<void*>(data), size, &written, milliseconds);
    }
    DWORD Write(const std::vector<uint8_t>& message)
    {
        return Write(message.data(), static_cast<DWORD>(message.size()));
    }
    DWORD Write(const std::string& message)
    {
        return Write(message.data(), static_cast<DWORD>(message.size()));
    }

    // Reads one whole message; 0 or the error (WAIT_TIMEOUT when nothing came in time).
    DWORD ReadMessage(std::vector<uint8_t>& message, DWORD milliseconds = Timeout)
    {
        message.clear();
        uint8_t chunk[700];
        for (;;) {
            DWORD n = 0;
            DWORD error = Transfer(true, chunk, sizeof(chunk), &n, milliseconds);
            message.insert(message.end(), chunk, chunk + n);
            if (error == 0)
                return 0;
            if (error != ERROR_MORE_DATA)
                return error;
        }
    }

    void Close()
    {
        if (handle != INVALID_HANDLE_VALUE)
            CloseHandle(handle);
        handle = INVALID_HANDLE_VALUE;
    }

    HANDLE Handle() const { return handle; }

private:
    DWORD Transfer(bool read, void* data, DWORD size, DWORD* done, DWORD milliseconds)
    {
        Event event;
        OVERLAPPED overlapped;
        ZeroMemory(&overlapped, sizeof(overlapped));
        overlapped.hEvent = event.Handle();
        BOOL ok = read ? ReadFile(handle, data, size, nullptr, &overlapped)
                       : WriteFile(handle, data, size, nullptr, &overlapped);
        if (!ok) {
            DWORD error = GetLastError();
            if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA)
                return error;
        }
        if (WaitForSingleObject(event.Handle(), milliseconds) != WAIT_OBJECT_0) {
            CancelIo(handle);
            GetOverlappedResult(handle, &overlapped, done, TRUE);
            return WAIT_TIMEOUT;
        }
        if (!GetOverlappedResult(handle, &overlapped, done, FALSE))
            return GetLastError();
        return 0;
    }

    HANDLE handle;
};

// What an accept callback saw.
struct AcceptProbe
{
    NamedPipe* pipe = nullptr;
    Event done;
    std::atomic<int> calls{0};
    std::atomic<DWORD> error{0};
    std::atomic<bool> connectedAfterEnd{false};
    bool throwAfterEnd = false;
};

void OnAccept(IAsyncResult* result)
{
    AcceptProbe* probe = static_cast<AcceptProbe*>(result->AsyncState());
    ++probe->calls;
    try {
        probe->pipe->EndAccept(result);
        probe->connectedAfterEnd = probe->pipe->IsConnected();
    } catch (const Core::NamedPipeException& e) {
        probe->error = e.ErrorCode();
    }
    probe->done.Set();
    if (probe->throwAfterEnd)
        throw Core::Exception("accept callback fails");
}

// What a read callback saw: EndRead's answer and whether it ended a message.
struct ReadProbe
{
    NamedPipe* pipe = nullptr;
    Event done;
    std::atomic<int> calls{0};
    uint32_t bytes = 0;
    bool complete = false;
    uint32_t bytesLeft = 0;  // MessageBytesLeft after EndRead
    DWORD error = 0;
    bool threwNotConnected = false;
    int throwKind = 0;  // 0 none, 1 Core::Exception, 2 int
};

void OnRead(IAsyncResult* result)
{
    ReadProbe* probe = static_cast<ReadProbe*>(result->AsyncState());
    ++probe->calls;
    try {
        probe->bytes = probe->pipe->EndRead(result);
        probe->complete = probe->pipe->IsMessageComplete();
        probe->bytesLeft = probe->pipe->MessageBytesLeft();
    } catch (const Core::NamedPipeException& e) {
        probe->error = e.ErrorCode();
        try {
            probe->pipe->IsMessageComplete();
        } catch (const Core::InvalidOperationException& e) {
            probe->threwNotConnected = CoreStringText(e.Message()) == "The pipe is not connected";
        }
    }
    probe->done.Set();
    if (probe->throwKind == 1)
        throw Core::Exception("read callback fails");
    if (probe->throwKind == 2)
        throw 42;
}

// The pipe's system calls as a test arranges them, through the pipe's call table: a client
// that connects just before ConnectNamedPipe, an accept cancelled once it has begun, and one
// call that fails at once with a given error. One test at a time sets `script`.
struct CallScript
{
    enum class Failing
    {
        Nothing,
        ThreadpoolIo,
        Connect,
        Read
    };
    Failing failing = Failing::Nothing;
    DWORD error = 0;
    std::wstring earlyClientName;  // empty: no client before the accept
    HANDLE earlyClient = INVALID_HANDLE_VALUE;
    DWORD earlyError = 0;
    bool cancelAccept = false;
    volatile LONG reads = 0;  // ReadFile calls made
    // GetHandleInformation's flags for the instance handed to CreateThreadpoolIo.
    bool instanceFlagsRead = false;
    DWORD instanceFlags = 0;
};
CallScript script;

bool TakeFailure(CallScript::Failing call)
{
    if (script.failing != call)
        return false;
    script.failing = CallScript::Failing::Nothing;
    SetLastError(script.error);
    return true;
}

BOOL WINAPI ScriptedConnect(HANDLE pipe, LPOVERLAPPED overlapped)
{
    if (TakeFailure(CallScript::Failing::Connect))
        return FALSE;
    if (!script.earlyClientName.empty()) {
        script.earlyClient = CreateFileW(script.earlyClientName.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (script.earlyClient == INVALID_HANDLE_VALUE)
            script.earlyError = GetLastError();
    }
    const BOOL connected = ConnectNamedPipe(pipe, overlapped);
    const DWORD error = GetLastError();
    if (script.cancelAccept)
        CancelIoEx(pipe, overlapped);
    SetLastError(error);
    return connected;
}

PTP_IO WINAPI ScriptedThreadpoolIo(HANDLE file, PTP_WIN32_IO_CALLBACK callback, PVOID context,
                                   PTP_CALLBACK_ENVIRON environment)
{
    if (TakeFailure(CallScript::Failing::ThreadpoolIo))
        return nullptr;
    script.instanceFlagsRead = GetHandleInformation(file, &script.instanceFlags) != FALSE;
    return CreateThreadpoolIo(file, callback, context, environment);
}

BOOL WINAPI ScriptedRead(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped)
{
    InterlockedIncrement(&script.reads);
    if (TakeFailure(CallScript::Failing::Read))
        return FALSE;
    return ReadFile(file, buffer, count, read, overlapped);
}

const NamedPipe::SystemCalls ScriptedCalls = {ScriptedConnect, ScriptedThreadpoolIo, ScriptedRead,
                                              GetTickCount64};

// A pipe whose results count (Testing::LivePipeResults).
NamedPipe* CountedPipe(const Core::String& name, uint32_t readSize = NamedPipe::DefaultReadSize,
                       const NamedPipe::SystemCalls* calls = nullptr,
                       const NamedPipe::Timeouts* timeouts = nullptr,
                       PTP_CALLBACK_ENVIRON environment = nullptr)
{
    return new NamedPipe(name, readSize, calls, false, environment, timeouts, Testing::CountedPipeResults());
}

// Read results made so far by pipes whose table counts with CountMadeResults (which keeps the
// live count of Testing::CountPipeResult too).
volatile LONG readsMade = 0;
void CountMadeResults(LONG change)
{
    Testing::CountPipeResult(change);
    if (change > 0)
        InterlockedIncrement(&readsMade);
}

// A client's write begun and not waited for: one longer than the pipe's buffer completes only
// as the server reads it.
class PendingClientWrite
{
public:
    PendingClientWrite(HANDLE client, const std::vector<uint8_t>& message) : client(client), message(message)
    {
        ZeroMemory(&overlapped, sizeof(overlapped));
        overlapped.hEvent = written.Handle();
        if (!WriteFile(client, this->message.data(), static_cast<DWORD>(this->message.size()), nullptr,
                       &overlapped))
            error = GetLastError();
    }
    ~PendingClientWrite()
    {
        if (!written.Wait(0)) {
            CancelIoEx(client, &overlapped);
            DWORD transferred = 0;
            GetOverlappedResult(client, &overlapped, &transferred, TRUE);
        }
    }
    PendingClientWrite(const PendingClientWrite&) = delete;
    PendingClientWrite& operator=(const PendingClientWrite&) = delete;

    // Whether the whole message was written within the time-out.
    bool Finished()
    {
        DWORD transferred = 0;
        return (error == 0 || error == ERROR_IO_PENDING) && written.Wait() &&
               GetOverlappedResult(client, &overlapped, &transferred, FALSE) && transferred == message.size();
    }

private:
    HANDLE client;
    const std::vector<uint8_t> message;
    Event written;
    OVERLAPPED overlapped;
    DWORD error = 0;
};

// A pipe whose accept has ended, with the client at the other end. Members are destroyed in
// reverse order: the client closes before the pipe is deleted.
struct Connection
{
    PipePtr pipe;
    AcceptProbe accept;
    TestClient client;
};

class NamedPipeTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Every accept and read result has been released by the end of every test.
        EXPECT_EQ(liveResultsBefore, Testing::LivePipeResults());
    }

    // BeginAccept on pipe, a client connects, the callback ends the accept; the pipe is idle.
    void Accept(NamedPipe& pipe, TestClient& client, AcceptProbe& probe)
    {
        probe.pipe = &pipe;
        pipe.BeginAccept(AsyncCallback(OnAccept), &probe);
        ASSERT_EQ(0u, client.Connect(CoreStringText(pipeName)));
        ASSERT_TRUE(probe.done.Wait()) << "the accept callback did not run";
        ASSERT_TRUE(pipe.WaitIdleForTesting(Timeout));
        ASSERT_EQ(0u, probe.error.load());
        ASSERT_TRUE(pipe.IsConnected());
    }

    void SetUp() override
    {
        liveResultsBefore = Testing::LivePipeResults();
        script = CallScript();
    }

    PipePtr NewPipe(uint32_t readSize = NamedPipe::DefaultReadSize,
                    const NamedPipe::SystemCalls* calls = &ScriptedCalls,
                    const NamedPipe::Timeouts* timeouts = nullptr,
                    const NamedPipe::Observer* observer = Testing::CountedPipeResults())
    {
        pipeName = PipeName().c_str();
        return PipePtr(new NamedPipe(pipeName, readSize, calls, false, nullptr, timeouts, observer));
    }

    // A new pipe named after the test, its accept ended by a client that connected.
    void Connect(Connection& connection)
    {
        connection.pipe = NewPipe();
        Accept(*connection.pipe, connection.client, connection.accept);
    }

    static void DeleteBounded(PipePtr& pipe) { pipe.reset(); }

    Core::String pipeName;
    LONG liveResultsBefore = 0;
};

TEST_F(NamedPipeTest, AcceptCompletesWhenClientConnects)
{
    PipePtr pipe = NewPipe();
    EXPECT_FALSE(pipe->IsConnected());
    EXPECT_EQ(0, pipe->PendingCountForTesting());

    AcceptProbe probe;
    probe.pipe = pipe.get();
    IAsyncResult* result = pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
    ASSERT_NE(nullptr, result);
    EXPECT_FALSE(probe.done.Wait(0));

    TestClient client;
    ASSERT_EQ(0u, client.Connect(CoreStringText(pipeName)));
    ASSERT_TRUE(probe.done.Wait());
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_EQ(0u, probe.error.load());
    EXPECT_TRUE(probe.connectedAfterEnd.load());
    EXPECT_TRUE(pipe->IsConnected());
    EXPECT_EQ(0, pipe->PendingCountForTesting());
}

// The client opens the instance between CreateNamedPipeA and ConnectNamedPipe, so the
// connect answers ERROR_PIPE_CONNECTED and the port hears nothing of it.
TEST_F(NamedPipeTest, AcceptCompletesWhenClientConnectedFirst)
{
    PipePtr pipe = NewPipe();
    script.earlyClientName = Widen(CoreStringText(pipeName));

    AcceptProbe probe;
    probe.pipe = pipe.get();
    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
    ASSERT_NE(INVALID_HANDLE_VALUE, script.earlyClient) << "CreateFileW failed with " << script.earlyError;
    TestClient client;
    client.Adopt(script.earlyClient);

    ASSERT_TRUE(probe.done.Wait()) << "the accept callback did not run";
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_EQ(0u, probe.error.load());
    EXPECT_TRUE(pipe->IsConnected());

    // The connection carries data both ways.
    const uint8_t answer[] = {'o', 'k'};
    EXPECT_EQ(2u, pipe->Write(answer, 0, 2));
    std::vector<uint8_t> received;
    ASSERT_EQ(0u, client.ReadMessage(received));
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 2), received);
}

TEST_F(NamedPipeTest, SecondBeginAcceptThrowsInvalidOperation)
{
    PipePtr pipe = NewPipe();
    AcceptProbe probe;
    probe.pipe = pipe.get();
    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
    EXPECT_EQ(1, pipe->PendingCountForTesting());

    EXPECT_THROW(pipe->BeginAccept(AsyncCallback(OnAccept), &probe), Core::InvalidOperationException);
    EXPECT_EQ(1, pipe->PendingCountForTesting());

    // Exactly one instance exists: one client gets it, a second finds every instance busy.
    TestClient first;
    ASSERT_EQ(0u, first.Connect(CoreStringText(pipeName)));
    ASSERT_TRUE(probe.done.Wait());
    TestClient second;
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), second.Connect(CoreStringText(pipeName), 0));
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(1, probe.calls.load());
}

// A Begin... that cannot start fails at once: nothing stays in flight (so deletion is not
// held up), an accept whose instance cannot be bound leaves no instance behind, and a read
// that failed leaves the connection good for the next.
TEST_F(NamedPipeTest, BeginFailsCleanlyWhenTheOperationCannotStart)
{
    struct Row
    {
        const char* label;
        bool accept;
        CallScript::Failing failing;
        DWORD error;
        bool instanceLeft;
    };
    const Row rows[] = {
        {"BeginAccept, CreateThreadpoolIo", true, CallScript::Failing::ThreadpoolIo,
         ERROR_NO_SYSTEM_RESOURCES, false},
        {"BeginAccept, ConnectNamedPipe", true, CallScript::Failing::Connect, ERROR_ACCESS_DENIED, true},
        {"BeginRead, ReadFile", false, CallScript::Failing::Read, ERROR_NOT_ENOUGH_MEMORY, true},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        pipeName = PipeName(("-" + std::to_string(index++)).c_str()).c_str();
        PipePtr pipe(CountedPipe(pipeName, NamedPipe::DefaultReadSize, &ScriptedCalls));
        AcceptProbe accept;
        TestClient client;
        if (!row.accept) {
            Accept(*pipe, client, accept);
            if (HasFatalFailure())
                return;
        }
        script.failing = row.failing;
        script.error = row.error;
        std::vector<uint8_t> buffer(1024);
        ReadProbe probe;
        probe.pipe = pipe.get();
        accept.pipe = pipe.get();
        ExpectPipeError(row.error, "the Begin call", [&]() {
            if (row.accept)
                pipe->BeginAccept(AsyncCallback(OnAccept), &accept);
            else
                pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
        });
        EXPECT_EQ(0, pipe->PendingCountForTesting());
        EXPECT_TRUE(pipe->WaitIdleForTesting(0));
        EXPECT_EQ(liveResultsBefore, Testing::LivePipeResults());
        if (!row.instanceLeft) {
            TestClient late;
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), late.Connect(CoreStringText(pipeName), 0));
        }
        if (!row.accept) {
            // The connection is still good for the next read.
            pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
            ASSERT_EQ(0u, client.Write(std::string("after")));
            ASSERT_TRUE(probe.done.Wait());
            EXPECT_EQ(5u, probe.bytes);
            EXPECT_TRUE(probe.complete);
        }
        pipe.reset();
        EXPECT_EQ(0, accept.calls.load() - (row.accept ? 0 : 1));
    }
}

// An accept cancelled once it has begun completes with 995 through the port: its callback
// runs once, and EndAccept reports the cancellation instead of a client.
TEST_F(NamedPipeTest, CancelledAcceptIsNoClient)
{
    PipePtr pipe = NewPipe();
    script.cancelAccept = true;
    AcceptProbe probe;
    probe.pipe = pipe.get();
    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
    ASSERT_TRUE(probe.done.Wait()) << "the accept callback did not run";
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), probe.error.load());
    EXPECT_FALSE(probe.connectedAfterEnd.load());
    EXPECT_FALSE(pipe->IsConnected());
}

// Runs call on a thread of its own that has ended when this returns.
void OnAThreadThatExits(const std::function<void()>& call)
{
    std::thread thread(call);
    thread.join();
}

// The accept and the read do not belong to the thread that began them: both complete for
// a client that comes after that thread has gone.
TEST_F(NamedPipeTest, AcceptAndReadOutliveTheThreadThatBeganThem)
{
    PipePtr pipe = NewPipe();
    AcceptProbe accept;
    accept.pipe = pipe.get();
    OnAThreadThatExits([&]() { pipe->BeginAccept(AsyncCallback(OnAccept), &accept); });
    TestClient client;
    ASSERT_EQ(0u, client.Connect(CoreStringText(pipeName)));
    ASSERT_TRUE(accept.done.Wait()) << "the accept callback did not run";
    EXPECT_EQ(0u, accept.error.load());
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));

    std::vector<uint8_t> buffer(1024);
    ReadProbe probe;
    probe.pipe = pipe.get();
    OnAThreadThatExits([&]() { pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe); });
    ASSERT_EQ(0u, client.Write(std::string("later")));
    ASSERT_TRUE(probe.done.Wait()) << "the read callback did not run";
    EXPECT_EQ(0u, probe.error);
    EXPECT_EQ(5u, probe.bytes);
    EXPECT_TRUE(probe.complete);
}

TEST_F(NamedPipeTest, InstanceCarriesTheAccessControlList)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(connection.client.Handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, &dacl, nullptr, &descriptor);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), error) << "GetSecurityInfo";
    ASSERT_NE(nullptr, dacl);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<uint8_t> userBuffer(512);
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer.data(),
                                    static_cast<DWORD>(userBuffer.size()), &size));
    CloseHandle(token);
    PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer.data())->User.Sid;

    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    PSID administrators = nullptr;
    PSID everyone = nullptr;
    ASSERT_TRUE(AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                         DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators));
    ASSERT_TRUE(
        AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));

    struct Row
    {
        const char* label;
        PSID sid;
        DWORD mask;
    };
    const Row rows[] = {
        {"token user, full access", user, 0x1F01FF},
        {"Administrators, full access", administrators, 0x1F01FF},
        // Without FILE_CREATE_PIPE_INSTANCE (4): nobody else may serve the name.
        {"Everyone, read and write but no new instance", everyone, 0x12019B},
    };
    ASSERT_EQ(3u, dacl->AceCount);
    for (DWORD i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].label);
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        ACCESS_ALLOWED_ACE* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
        EXPECT_EQ(rows[i].mask, allowed->Mask);
        EXPECT_TRUE(EqualSid(rows[i].sid, &allowed->SidStart));
    }
    FreeSid(administrators);
    FreeSid(everyone);
    LocalFree(descriptor);
}

// A process the service starts must not inherit its pipe instances.
TEST_F(NamedPipeTest, InstanceHandleIsNotInheritable)
{
    PipePtr pipe = NewPipe();
    AcceptProbe accept;
    accept.pipe = pipe.get();
    pipe->BeginAccept(AsyncCallback(OnAccept), &accept);
    ASSERT_TRUE(script.instanceFlagsRead) << "GetHandleInformation " << GetLastError();
    EXPECT_EQ(0u, script.instanceFlags & HANDLE_FLAG_INHERIT);
    DeleteBounded(pipe);
}

TEST_F(NamedPipeTest, LongMessageIsGatheredByBeginReadThenRead)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    std::vector<uint8_t> message = Pattern(3000, 3);
    ASSERT_EQ(0u, connection.client.Write(message));

    std::vector<uint8_t> received(1024 + 2 * NamedPipe::DefaultReadSize);
    ReadProbe probe;
    probe.pipe = connection.pipe.get();
    connection.pipe->BeginRead(received.data(), 0, 1024, AsyncCallback(OnRead), &probe);
    ASSERT_TRUE(probe.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(0u, probe.error);
    EXPECT_EQ(1024u, probe.bytes);
    EXPECT_FALSE(probe.complete);

    EXPECT_EQ(1024u, connection.pipe->Read(received.data() + 1024));
    EXPECT_FALSE(connection.pipe->IsMessageComplete());
    EXPECT_EQ(952u, connection.pipe->Read(received.data() + 2048));
    EXPECT_TRUE(connection.pipe->IsMessageComplete());
    received.resize(3000);
    EXPECT_EQ(message, received);
}

// The rest of a long message comes through the port too, each read begun from the test thread
// here as a connection begins it from the completion before.
TEST_F(NamedPipeTest, RestOfAMessageIsReadThroughThePort)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    std::vector<uint8_t> message = Pattern(3000, 5);
    ASSERT_EQ(0u, connection.client.Write(message));

    std::vector<uint8_t> received(3 * 1024);
    const struct
    {
        uint32_t bytes;
        bool complete;
    } pieces[] = {{1024, false}, {1024, false}, {952, true}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ReadProbe probe;
        probe.pipe = connection.pipe.get();
        uint8_t* at = received.data() + i * 1024;
        if (i == 0)
            connection.pipe->BeginRead(at, 0, 1024, AsyncCallback(OnRead), &probe);
        else
            connection.pipe->BeginReadRest(at, 1024, AsyncCallback(OnRead), &probe);
        ASSERT_TRUE(probe.done.Wait());
        ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
        EXPECT_EQ(0u, probe.error);
        EXPECT_EQ(pieces[i].bytes, probe.bytes);
        EXPECT_EQ(pieces[i].complete, probe.complete);
    }
    received.resize(3000);
    EXPECT_EQ(message, received);
}

// MessageBytesLeft tells what is left of a message after each read that did not end it, so a
// rest read of that size takes all of it in one completion.
TEST_F(NamedPipeTest, MessageBytesLeftSizesTheRestToOneRead)
{
    const uint32_t readSize = 16384;
    const struct Row
    {
        const char* label;
        uint32_t size;
        std::vector<uint32_t> restReads;  // each rest read's buffer; 0: MessageBytesLeft
    } rows[] = {
        {"a 40 KiB mail, its rest in one read", 40 * 1024, {0}},
        {"a 40 KiB mail, its rest in two pieces", 40 * 1024, {10000, 0}},
        {"one byte past the first read", readSize + 1, {0}},
        {"a 1 MiB message", 1 << 20, {0}},
    };
    const NamedPipe::Observer countingReads = {CountMadeResults};
    Connection connection;
    connection.pipe = NewPipe(readSize, &ScriptedCalls, nullptr, &countingReads);
    ASSERT_NO_FATAL_FAILURE(Accept(*connection.pipe, connection.client, connection.accept));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> message = Pattern(row.size, static_cast<uint8_t>(row.size));
        PendingClientWrite write(connection.client.Handle(), message);
        std::vector<uint8_t> received(row.size);
        const LONG readsBefore = readsMade;

        ReadProbe first;
        first.pipe = connection.pipe.get();
        connection.pipe->BeginRead(received.data(), 0, readSize, AsyncCallback(OnRead), &first);
        ASSERT_TRUE(first.done.Wait());
        ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
        ASSERT_EQ(0u, first.error);
        ASSERT_FALSE(first.complete);
        EXPECT_EQ(row.size - readSize, first.bytesLeft);
        uint32_t at = first.bytes;
        uint32_t left = first.bytesLeft;
        for (uint32_t size : row.restReads) {
            const uint32_t count = size != 0 ? size : left;
            ReadProbe rest;
            rest.pipe = connection.pipe.get();
            connection.pipe->BeginReadRest(received.data() + at, count, AsyncCallback(OnRead), &rest);
            ASSERT_TRUE(rest.done.Wait());
            ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
            ASSERT_EQ(0u, rest.error);
            EXPECT_EQ(count, rest.bytes);
            at += rest.bytes;
            EXPECT_EQ(row.size - at, rest.bytesLeft);
            EXPECT_EQ(at == row.size, rest.complete);
            left = rest.bytesLeft;
        }
        EXPECT_EQ(1 + static_cast<LONG>(row.restReads.size()), readsMade - readsBefore) << "reads made";
        EXPECT_TRUE(write.Finished());
        EXPECT_EQ(message, received);
    }
}

// A client that begins a long message and cancels its write part-way never holds a thread,
// and what it sends next is never read as the cut message's rest: the connection ends.
TEST_F(NamedPipeTest, MessageCutByItsWriterEndsTheConnection)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    std::vector<uint8_t> message = Pattern(200000, 7);
    Event written;
    OVERLAPPED overlapped;
    ZeroMemory(&overlapped, sizeof(overlapped));
    overlapped.hEvent = written.Handle();
    HANDLE client = connection.client.Handle();
    ASSERT_FALSE(WriteFile(client, message.data(), static_cast<DWORD>(message.size()), nullptr, &overlapped));
    ASSERT_EQ(static_cast<DWORD>(ERROR_IO_PENDING), GetLastError()) << "a write longer than the buffer pends";

    std::vector<uint8_t> received(1024);
    ReadProbe first;
    first.pipe = connection.pipe.get();
    connection.pipe->BeginRead(received.data(), 0, 1024, AsyncCallback(OnRead), &first);
    ASSERT_TRUE(first.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    ASSERT_EQ(1024u, first.bytes);
    ASSERT_FALSE(first.complete);

    ASSERT_TRUE(CancelIoEx(client, &overlapped)) << "CancelIoEx " << GetLastError();
    DWORD transferred = 0;
    EXPECT_FALSE(GetOverlappedResult(client, &overlapped, &transferred, TRUE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), GetLastError());

    ReadProbe rest;
    rest.pipe = connection.pipe.get();
    connection.pipe->BeginReadRest(received.data(), 1024, AsyncCallback(OnRead), &rest);
    // The client's next message may race with the disconnect; it must not become the rest.
    connection.client.Write(std::string("next"));
    ASSERT_TRUE(rest.done.Wait()) << "the read of the rest did not complete";
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED), rest.error);
    EXPECT_FALSE(connection.pipe->IsConnected());
    EXPECT_NE(0u, connection.client.Write(std::string("after")));
}

ULONGLONG scriptedNow = 0;
ULONGLONG WINAPI ScriptedTickCount()
{
    return scriptedNow;
}

// A message must arrive whole within the message time-out from its first read.
TEST_F(NamedPipeTest, MessageNotWholeInTimeEndsTheConnection)
{
    NamedPipe::SystemCalls calls = ScriptedCalls;
    calls.tickCount = ScriptedTickCount;
    const NamedPipe::Timeouts timeouts = Testing::PipeTimeoutsWith(&NamedPipe::Timeouts::message, 1000);
    scriptedNow = 5000;
    Connection connection;
    connection.pipe = NewPipe(NamedPipe::DefaultReadSize, &calls, &timeouts);
    ASSERT_NO_FATAL_FAILURE(Accept(*connection.pipe, connection.client, connection.accept));
    ASSERT_EQ(0u, connection.client.Write(Pattern(3000, 9)));

    std::vector<uint8_t> received(1024);
    ReadProbe first;
    first.pipe = connection.pipe.get();
    connection.pipe->BeginRead(received.data(), 0, 1024, AsyncCallback(OnRead), &first);
    ASSERT_TRUE(first.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    ASSERT_FALSE(first.complete);

    // At the bound the rest may still be read; past it the client is dropped.
    scriptedNow = 6000;
    ReadProbe second;
    second.pipe = connection.pipe.get();
    connection.pipe->BeginReadRest(received.data(), 1024, AsyncCallback(OnRead), &second);
    ASSERT_TRUE(second.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(1024u, second.bytes);

    scriptedNow = 6001;
    EXPECT_TRUE(ExpectPipeError(ERROR_SEM_TIMEOUT, "BeginReadRest past the bound", [&]() {
        connection.pipe->BeginReadRest(received.data(), 1024, AsyncCallback(OnRead), &second);
    }));
    EXPECT_FALSE(connection.pipe->IsConnected());
    EXPECT_NE(0u, connection.client.Write(std::string("after")));
}

// Two requests the client queued before the server read must stay two requests: the read
// that returns the whole first message ends it, whatever is queued behind it.
TEST_F(NamedPipeTest, TwoQueuedMessagesStayTwo)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    const std::string first = "first request";
    const std::string second = "second request, a little longer";
    ASSERT_EQ(0u, connection.client.Write(first));
    ASSERT_EQ(0u, connection.client.Write(second));

    std::vector<uint8_t> buffer(1024);
    ReadProbe probe;
    probe.pipe = connection.pipe.get();
    connection.pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
    ASSERT_TRUE(probe.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    ASSERT_EQ(first.size(), probe.bytes);
    EXPECT_TRUE(probe.complete);
    EXPECT_EQ(first, std::string(buffer.begin(), buffer.begin() + probe.bytes));

    ReadProbe next;
    next.pipe = connection.pipe.get();
    connection.pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &next);
    ASSERT_TRUE(next.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    ASSERT_EQ(second.size(), next.bytes);
    EXPECT_TRUE(next.complete);
    EXPECT_EQ(second, std::string(buffer.begin(), buffer.begin() + next.bytes));
}

TEST_F(NamedPipeTest, SynchronousReadAlsoKeepsQueuedMessagesApart)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    ASSERT_EQ(0u, connection.client.Write(std::string("one")));
    ASSERT_EQ(0u, connection.client.Write(std::string("two!")));
    std::vector<uint8_t> buffer(NamedPipe::DefaultReadSize);
    EXPECT_EQ(3u, connection.pipe->Read(buffer.data()));
    EXPECT_TRUE(connection.pipe->IsMessageComplete());
    EXPECT_EQ(4u, connection.pipe->Read(buffer.data()));
    EXPECT_TRUE(connection.pipe->IsMessageComplete());
    EXPECT_EQ("two!", std::string(buffer.begin(), buffer.begin() + 4));
}

// The synchronous read size is the constructor's: 1024 for the coordinator and the updater,
// 16384 for the anti-spam service.
TEST_F(NamedPipeTest, ReadDeliversAtMostTheReadSize)
{
    struct Row
    {
        const char* label;
        uint32_t readSize;
        size_t messageSize;
        uint32_t beginReadCount;
        std::vector<uint32_t> reads;  // what each following Read answers; the last ends the message
    };
    const Row rows[] = {
        {"default 1024, 3000-byte message", NamedPipe::DefaultReadSize, 3000, 1024, {1024, 952}},
        {"1024, exactly one more buffer", 1024, 2048, 1024, {1024}},
        {"16384, 10000-byte message in one Read", 16384, 10000, 1024, {8976}},
        {"16384, 40000-byte message", 16384, 40000, 1024, {16384, 16384, 6208}},
        {"message that fits the first read", 16384, 1024, 1024, {}},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        pipeName = PipeName(("-" + std::to_string(index++)).c_str()).c_str();
        PipePtr pipe(CountedPipe(pipeName, row.readSize));
        EXPECT_EQ(row.readSize, pipe->ReadSize());
        AcceptProbe accept;
        TestClient client;
        Accept(*pipe, client, accept);
        if (HasFatalFailure())
            return;

        // Larger than the pipe's buffer: the client's write finishes as the server reads.
        std::vector<uint8_t> message = Pattern(row.messageSize, static_cast<uint8_t>(index));
        DWORD writeError = 1;
        std::thread writer([&]() { writeError = client.Write(message); });

        std::vector<uint8_t> received(row.messageSize + row.readSize);
        ReadProbe probe;
        probe.pipe = pipe.get();
        pipe->BeginRead(received.data(), 0, row.beginReadCount, AsyncCallback(OnRead), &probe);
        ASSERT_TRUE(probe.done.Wait());
        ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
        EXPECT_EQ(row.beginReadCount, probe.bytes);
        EXPECT_EQ(row.reads.empty(), probe.complete);
        size_t offset = probe.bytes;
        for (size_t i = 0; i < row.reads.size(); ++i) {
            uint32_t n = pipe->Read(received.data() + offset);
            EXPECT_EQ(row.reads[i], n) << "Read " << i;
            EXPECT_EQ(i + 1 == row.reads.size(), pipe->IsMessageComplete()) << "Read " << i;
            offset += n;
        }
        writer.join();
        EXPECT_EQ(0u, writeError);
        received.resize(offset);
        EXPECT_EQ(message, received);
    }
}

// What EndOperation answered inside a read callback.
struct OperationProbe
{
    NamedPipe* pipe = nullptr;
    Event done;
    uint32_t bytes = 0;
    DWORD error = 0;
};

void OnReadEndOperation(IAsyncResult* result)
{
    OperationProbe* probe = static_cast<OperationProbe*>(result->AsyncState());
    try {
        probe->bytes = probe->pipe->EndOperation(result);
    } catch (const Core::NamedPipeException& e) {
        probe->error = e.ErrorCode();
    }
    probe->done.Set();
}

// EndOperation is EndRead without the message bookkeeping: any failure, a message that goes
// on beyond the buffer included, is thrown.
TEST_F(NamedPipeTest, EndOperationThrowsEveryFailure)
{
    struct Row
    {
        const char* label;
        size_t messageSize;  // 0: the client leaves instead of writing
        uint32_t bytes;
        DWORD error;
    };
    const Row rows[] = {
        {"a whole message", 100, 100, 0},
        {"part of a longer message", 3000, 0, ERROR_MORE_DATA},
        {"the client left", 0, 0, ERROR_BROKEN_PIPE},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        pipeName = PipeName(("-" + std::to_string(index++)).c_str()).c_str();
        PipePtr pipe(CountedPipe(pipeName, NamedPipe::DefaultReadSize));
        AcceptProbe accept;
        TestClient client;
        Accept(*pipe, client, accept);
        if (HasFatalFailure())
            return;

        std::vector<uint8_t> buffer(1024);
        OperationProbe probe;
        probe.pipe = pipe.get();
        pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnReadEndOperation), &probe);
        if (row.messageSize == 0)
            client.Close();
        else
            ASSERT_EQ(0u, client.Write(Pattern(row.messageSize, 1)));
        ASSERT_TRUE(probe.done.Wait());
        EXPECT_EQ(row.bytes, probe.bytes);
        EXPECT_EQ(row.error, probe.error);
        EXPECT_EQ(row.error != ERROR_BROKEN_PIPE, pipe->IsConnected());
    }
}

TEST_F(NamedPipeTest, EndReadRefusesAResultItDidNotMake)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    // A result that is not one of this pipe's reads, and no result at all.
    struct ForeignResult : IAsyncResult
    {
        void* AsyncState() const override { return nullptr; }
        HANDLE AsyncWaitHandle() const override { return nullptr; }
    } foreign;
    EXPECT_THROW(connection.pipe->EndRead(&foreign), Core::InvalidOperationException);
    EXPECT_THROW(connection.pipe->EndRead(nullptr), Core::InvalidOperationException);
    EXPECT_THROW(connection.pipe->EndOperation(&foreign), Core::InvalidOperationException);
    EXPECT_TRUE(connection.pipe->IsConnected());
}

TEST_F(NamedPipeTest, BeginReadAtOffsetFillsFromThere)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    ASSERT_EQ(0u, connection.client.Write(std::string("payload")));
    std::vector<uint8_t> buffer(64, '.');
    ReadProbe probe;
    probe.pipe = connection.pipe.get();
    connection.pipe->BeginRead(buffer.data(), 10, 20, AsyncCallback(OnRead), &probe);
    ASSERT_TRUE(probe.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(7u, probe.bytes);
    EXPECT_EQ("..........payload...", std::string(buffer.begin(), buffer.begin() + 20));
}

TEST_F(NamedPipeTest, WriteSendsFromTheOffsetAsOneMessage)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    const std::string buffer = "skip-the-answer-and-not-this";
    EXPECT_EQ(10u, connection.pipe->Write(reinterpret_cast<const uint8_t*>(buffer.data()), 5, 10));
    const std::string other = "second";
    EXPECT_EQ(6u, connection.pipe->Write(reinterpret_cast<const uint8_t*>(other.data()), 0, 6));

    std::vector<uint8_t> received;
    ASSERT_EQ(0u, connection.client.ReadMessage(received));
    EXPECT_EQ("the-answer", std::string(received.begin(), received.end()));
    ASSERT_EQ(0u, connection.client.ReadMessage(received));
    EXPECT_EQ("second", std::string(received.begin(), received.end()));
}

TEST_F(NamedPipeTest, WriteAfterClientLeftThrowsAndClearsConnected)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    connection.client.Close();

    const uint8_t data[] = {1, 2, 3};
    // "The pipe is being closed": what a write meets once the client has closed its end.
    if (!ExpectPipeError(ERROR_NO_DATA, "Write after the client left",
                         [&]() { connection.pipe->Write(data, 0, 3); }))
        return;
    EXPECT_FALSE(connection.pipe->IsConnected());
    EXPECT_THROW(connection.pipe->IsMessageComplete(), Core::InvalidOperationException);
}

TEST_F(NamedPipeTest, ReadAfterClientLeftThrowsBrokenPipe)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    connection.client.Close();

    std::vector<uint8_t> buffer(NamedPipe::DefaultReadSize);
    if (!ExpectPipeError(ERROR_BROKEN_PIPE, "Read after the client left",
                         [&]() { connection.pipe->Read(buffer.data()); }))
        return;
    EXPECT_FALSE(connection.pipe->IsConnected());
}

// A read begun after the client left fails at once or through its callback; either way the
// pipe is marked not connected and nothing stays in flight.
TEST_F(NamedPipeTest, BeginReadAfterClientLeftReportsBrokenPipe)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    connection.client.Close();

    std::vector<uint8_t> buffer(1024);
    ReadProbe probe;
    probe.pipe = connection.pipe.get();
    DWORD error = 0;
    try {
        connection.pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
        ASSERT_TRUE(probe.done.Wait());
        error = probe.error;
        EXPECT_TRUE(probe.threwNotConnected);
    } catch (const Core::NamedPipeException& e) {
        error = e.ErrorCode();
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_BROKEN_PIPE), error);
    EXPECT_FALSE(connection.pipe->IsConnected());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(0, connection.pipe->PendingCountForTesting());
}

TEST_F(NamedPipeTest, DisconnectCompletesPendingReadWithNotConnected)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    std::vector<uint8_t> buffer(1024);
    ReadProbe probe;
    probe.pipe = connection.pipe.get();
    connection.pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
    EXPECT_EQ(1, connection.pipe->PendingCountForTesting());
    EXPECT_FALSE(connection.pipe->WaitIdleForTesting(0));

    connection.pipe->Disconnect();
    EXPECT_FALSE(connection.pipe->IsConnected());
    ASSERT_TRUE(probe.done.Wait());
    ASSERT_TRUE(connection.pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED), probe.error);
    EXPECT_TRUE(probe.threwNotConnected);
    EXPECT_EQ(1, probe.calls.load());
    EXPECT_EQ(0, connection.pipe->PendingCountForTesting());
}

// A read callback held on its pool thread: the read stays in flight until the test lets it go.
struct HeldRead
{
    NamedPipe* pipe = nullptr;
    Event entered;
    Event release;
};

void OnReadHeld(IAsyncResult* result)
{
    HeldRead* held = static_cast<HeldRead*>(result->AsyncState());
    try {
        held->pipe->EndRead(result);
    } catch (const Core::NamedPipeException&) {
    }
    held->entered.Set();
    held->release.Wait();
}

// I/O completions go to the pool the pipe was given, and that pool's maximum holds for them:
// with one thread, a second read's callback waits while the first holds the thread.
TEST_F(NamedPipeTest, CompletionsRunOnTheGivenPoolWithinItsMaximum)
{
    Core::Win32::ThreadPool pool(1);
    pipeName = PipeName().c_str();
    PipePtr pipes[2];
    AcceptProbe accepts[2];
    TestClient clients[2];
    HeldRead helds[2];
    std::vector<uint8_t> buffers[2];
    for (int i = 0; i < 2; ++i) {
        pipes[i].reset(CountedPipe(pipeName, 1024, &ScriptedCalls, nullptr, pool.Environment()));
        ASSERT_NO_FATAL_FAILURE(Accept(*pipes[i], clients[i], accepts[i]));
        helds[i].pipe = pipes[i].get();
        buffers[i].resize(1024);
        pipes[i]->BeginRead(buffers[i].data(), 0, 1024, AsyncCallback(OnReadHeld), &helds[i]);
    }
    ASSERT_EQ(0u, clients[0].Write(std::string("first")));
    ASSERT_TRUE(helds[0].entered.Wait());
    ASSERT_EQ(0u, clients[1].Write(std::string("second")));
    EXPECT_FALSE(helds[1].entered.Wait(1000)) << "a second callback ran past the pool's maximum";
    helds[0].release.Set();
    EXPECT_TRUE(helds[1].entered.Wait());
    helds[1].release.Set();
    for (PipePtr& pipe : pipes)
        EXPECT_TRUE(pipe->WaitIdleForTesting(Timeout));
}

// Threads waiting for the pipe to go idle wake when the last operation ends on a pool thread,
// not before, and the wait works again each time the count rises from 0 (round after round,
// with two waiters at once).
TEST_F(NamedPipeTest, IdleWaitWakesWhenTheLastOperationEndsOnAnotherThread)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    NamedPipe* pipe = connection.pipe.get();

    std::vector<uint8_t> buffer(1024);
    // Outlive the rounds: a callback that a failed round left behind still finds its own.
    HeldRead helds[3];
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HeldRead& held = helds[round];
        held.pipe = pipe;
        pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnReadHeld), &held);

        struct Waiter
        {
            Event woke;
            std::atomic<bool> idle{false};
            std::atomic<LONG> countSeen{-1};
            std::thread thread;
        } waiters[2];
        for (Waiter& waiter : waiters) {
            waiter.thread = std::thread([pipe, &waiter]() {
                waiter.idle = pipe->WaitIdleForTesting(Timeout);
                waiter.countSeen = pipe->PendingCountForTesting();
                waiter.woke.Set();
            });
        }
        // Pending read, then a callback running on a pool thread: in flight all along.
        EXPECT_FALSE(waiters[0].woke.Wait(100));
        EXPECT_EQ(0u, connection.client.Write(Pattern(16, static_cast<uint8_t>(round))));
        EXPECT_TRUE(held.entered.Wait());
        EXPECT_FALSE(pipe->WaitIdleForTesting(0));
        EXPECT_FALSE(waiters[0].woke.Wait(200)) << "woke while the read's callback was running";
        EXPECT_FALSE(waiters[1].woke.IsSet());

        held.release.Set();
        for (Waiter& waiter : waiters) {
            EXPECT_TRUE(waiter.woke.Wait());
            waiter.thread.join();
            EXPECT_TRUE(waiter.idle.load());
            EXPECT_EQ(0, waiter.countSeen.load());
        }
        EXPECT_TRUE(pipe->WaitIdleForTesting(0));
    }
}

TEST_F(NamedPipeTest, IsMessageCompleteThrowsWhenNotConnected)
{
    struct Row
    {
        const char* label;
        std::function<void(NamedPipe&, TestClient&, AcceptProbe&)> arrange;
    };
    const Row rows[] = {
        {"before the accept", [](NamedPipe&, TestClient&, AcceptProbe&) {}},
        {"after Disconnect", [](NamedPipe& pipe, TestClient&, AcceptProbe&) { pipe.Disconnect(); }},
        {"after Close", [](NamedPipe& pipe, TestClient&, AcceptProbe&) { pipe.Close(); }},
        {"after the client left and a read saw it",
         [](NamedPipe& pipe, TestClient& client, AcceptProbe&) {
             client.Close();
             std::vector<uint8_t> buffer(NamedPipe::DefaultReadSize);
             EXPECT_THROW(pipe.Read(buffer.data()), Core::NamedPipeException);
         }},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        pipeName = PipeName(("-" + std::to_string(index)).c_str()).c_str();
        PipePtr pipe(CountedPipe(pipeName, NamedPipe::DefaultReadSize));
        AcceptProbe probe;
        TestClient client;
        if (index++ > 0) {
            Accept(*pipe, client, probe);
            if (HasFatalFailure())
                return;
            EXPECT_NO_THROW(pipe->IsMessageComplete());
        }
        row.arrange(*pipe, client, probe);
        EXPECT_FALSE(pipe->IsConnected());
        try {
            pipe->IsMessageComplete();
            ADD_FAILURE() << "IsMessageComplete did not throw";
        } catch (const Core::ObjectDisposedException&) {
            ADD_FAILURE() << "IsMessageComplete threw ObjectDisposedException";
        } catch (const Core::InvalidOperationException& e) {
            EXPECT_EQ("The pipe is not connected", CoreStringText(e.Message()));
        }
    }
}

TEST_F(NamedPipeTest, EndAcceptAfterCloseThrowsNotConnected)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    // A result whose event is signalled, as the accept's is after a connection.
    struct SignalledResult : IAsyncResult
    {
        HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        ~SignalledResult() override { CloseHandle(event); }
        void* AsyncState() const override { return nullptr; }
        HANDLE AsyncWaitHandle() const override { return event; }
    } result;
    connection.pipe->Close();
    if (!ExpectPipeError(ERROR_PIPE_NOT_CONNECTED, "EndAccept on a closed pipe",
                         [&]() { connection.pipe->EndAccept(&result); }))
        return;
    EXPECT_FALSE(connection.pipe->IsConnected());
}

TEST_F(NamedPipeTest, DeleteWithReadPendingSkipsCallbackAndReturns)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    std::vector<uint8_t> buffer(1024);
    ReadProbe probe;
    probe.pipe = connection.pipe.get();
    connection.pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
    EXPECT_EQ(1, connection.pipe->PendingCountForTesting());
    EXPECT_EQ(liveResultsBefore + 1, Testing::LivePipeResults());

    DeleteBounded(connection.pipe);
    // The destructor has waited for every completion: a callback would have run by now.
    EXPECT_EQ(0, probe.calls.load());
    EXPECT_FALSE(probe.done.IsSet());
    EXPECT_EQ(liveResultsBefore, Testing::LivePipeResults());

    // The client sees the server end go away.
    std::vector<uint8_t> received;
    EXPECT_NE(0u, connection.client.ReadMessage(received));
}

TEST_F(NamedPipeTest, DeleteWithAcceptPendingSkipsCallbackAndReturns)
{
    PipePtr pipe = NewPipe();
    AcceptProbe probe;
    probe.pipe = pipe.get();
    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
    EXPECT_EQ(1, pipe->PendingCountForTesting());

    DeleteBounded(pipe);
    EXPECT_EQ(0, probe.calls.load());
    EXPECT_EQ(liveResultsBefore, Testing::LivePipeResults());

    // The instance is gone with its object.
    TestClient client;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), client.Connect(CoreStringText(pipeName), 0));
}

// Closing with an accept pending ends the accept: its callback runs once and EndAccept
// reports 233, so a listener sees the instance go.
TEST_F(NamedPipeTest, CloseWithAcceptPendingEndsTheAccept)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PipePtr pipe = NewPipe();
        AcceptProbe probe;
        probe.pipe = pipe.get();
        pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
        pipe->Close();
        ASSERT_TRUE(probe.done.Wait()) << "the accept callback did not run";
        ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
        EXPECT_EQ(0, pipe->PendingCountForTesting());
        EXPECT_EQ(1, probe.calls.load());
        EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED), probe.error.load());
        EXPECT_FALSE(pipe->IsConnected());
        DeleteBounded(pipe);
        EXPECT_EQ(1, probe.calls.load());
    }
}

// What the operations answered while the pipe was being deleted under a running callback.
struct DisposingProbe
{
    NamedPipe* pipe = nullptr;
    Event entered;
    DWORD blockedReadError = 0;
    bool blockedReadRefused = false;
    std::vector<std::string> disposedOperations;
    std::vector<std::string> otherOutcomes;
    std::string messageCompleteText;
};

void OnReadDuringDisposal(IAsyncResult* result)
{
    DisposingProbe* probe = static_cast<DisposingProbe*>(result->AsyncState());
    NamedPipe* pipe = probe->pipe;
    std::vector<uint8_t> buffer(NamedPipe::DefaultReadSize);
    pipe->EndRead(result);
    probe->entered.Set();
    // Blocks until the destructor, started by the test, closes the instance; or, when the
    // destructor has begun before this thread got here, refuses at once.
    try {
        pipe->Read(buffer.data());
    } catch (const Core::NamedPipeException& e) {
        probe->blockedReadError = e.ErrorCode();
    } catch (const Core::ObjectDisposedException&) {
        probe->blockedReadRefused = true;
    }

    const uint8_t data[] = {1};
    const std::pair<const char*, std::function<void()>> operations[] = {
        {"BeginAccept", [&]() { pipe->BeginAccept(AsyncCallback(OnAccept), nullptr); }},
        {"BeginRead", [&]() { pipe->BeginRead(buffer.data(), 0, 16, AsyncCallback(OnRead), nullptr); }},
        {"Read", [&]() { pipe->Read(buffer.data()); }},
        {"Write", [&]() { pipe->Write(data, 0, 1); }},
        {"Disconnect", [&]() { pipe->Disconnect(); }},
    };
    for (const auto& operation : operations) {
        try {
            operation.second();
            probe->otherOutcomes.push_back(std::string(operation.first) + " succeeded");
        } catch (const Core::ObjectDisposedException& e) {
            if (CoreStringText(e.Message()) == "ObjectDisposedException")
                probe->disposedOperations.push_back(operation.first);
            else
                probe->otherOutcomes.push_back(std::string(operation.first) + ": " +
                                               CoreStringText(e.Message()));
        } catch (...) {
            probe->otherOutcomes.push_back(std::string(operation.first) + " threw something else");
        }
    }
    try {
        pipe->IsMessageComplete();
    } catch (const Core::InvalidOperationException& e) {
        probe->messageCompleteText = CoreStringText(e.Message());
    }
}

TEST_F(NamedPipeTest, OperationsThrowObjectDisposedOnceDeletionBegan)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    DisposingProbe probe;
    probe.pipe = connection.pipe.get();
    std::vector<uint8_t> buffer(1024);
    connection.pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnReadDuringDisposal), &probe);
    ASSERT_EQ(0u, connection.client.Write(std::string("request")));
    ASSERT_TRUE(probe.entered.Wait());

    DeleteBounded(connection.pipe);
    EXPECT_TRUE(probe.blockedReadError != 0 || probe.blockedReadRefused) << "the blocked Read returned";
    const std::vector<std::string> all = {"BeginAccept", "BeginRead", "Read", "Write", "Disconnect"};
    EXPECT_EQ(all, probe.disposedOperations);
    EXPECT_TRUE(probe.otherOutcomes.empty()) << probe.otherOutcomes.front();
    EXPECT_EQ("The pipe is not connected", probe.messageCompleteText);
}

TEST_F(NamedPipeTest, ThrowingCallbacksAreContainedAndReleased)
{
    struct Row
    {
        const char* label;
        int throwKind;
    };
    const Row rows[] = {{"Core::Exception", 1}, {"a non-library exception", 2}};
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        pipeName = PipeName(("-" + std::to_string(index++)).c_str()).c_str();
        PipePtr pipe(CountedPipe(pipeName, NamedPipe::DefaultReadSize));
        AcceptProbe accept;
        accept.throwAfterEnd = true;
        TestClient client;
        Accept(*pipe, client, accept);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(0, pipe->PendingCountForTesting());

        std::vector<uint8_t> buffer(1024);
        ReadProbe probe;
        probe.pipe = pipe.get();
        probe.throwKind = row.throwKind;
        pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
        ASSERT_EQ(0u, client.Write(std::string("ping")));
        ASSERT_TRUE(probe.done.Wait());
        ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout)) << "the in-flight count did not return to 0";
        EXPECT_EQ(0, pipe->PendingCountForTesting());
        EXPECT_EQ(4u, probe.bytes);

        // The pipe still works after the callback threw.
        ReadProbe next;
        next.pipe = pipe.get();
        pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &next);
        ASSERT_EQ(0u, client.Write(std::string("pong!")));
        ASSERT_TRUE(next.done.Wait());
        EXPECT_EQ(5u, next.bytes);
        DeleteBounded(pipe);
    }
}

// The per-connection objects drop a connection with Disconnect and then delete the pipe;
// an answer the client never reads must not hold that up.
TEST_F(NamedPipeTest, DisposalDoesNotWaitForClientThatNeverReads)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    std::vector<uint8_t> answer = Pattern(300, 9);
    EXPECT_EQ(300u, connection.pipe->Write(answer.data(), 0, 300));
    NamedPipe* raw = connection.pipe.release();
    RunBounded("Disconnect and delete", [raw]() {
        try {
            raw->Disconnect();
        } catch (const Core::Exception&) {
        }
        delete raw;
    });
    std::vector<uint8_t> received;
    EXPECT_NE(0u, connection.client.ReadMessage(received));
}

// Deleting a connected pipe flushes first, and the flush waits for the client to read; one
// that never reads holds deletion up only for the flush time-out.
TEST_F(NamedPipeTest, DeleteIsBoundedWhenClientNeverReads)
{
    // A flush bound of 300 ms instead of 10 seconds.
    const NamedPipe::Timeouts quickFlush = Testing::PipeTimeoutsWith(&NamedPipe::Timeouts::flush, 300);
    PipePtr pipe = NewPipe(NamedPipe::DefaultReadSize, nullptr, &quickFlush);
    AcceptProbe accept;
    TestClient client;
    Accept(*pipe, client, accept);

    std::vector<uint8_t> buffer(1024);
    ReadProbe probe;
    probe.pipe = pipe.get();
    pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &probe);
    std::vector<uint8_t> answer = Pattern(300, 4);
    EXPECT_EQ(300u, pipe->Write(answer.data(), 0, 300));
    DeleteBounded(pipe);
    EXPECT_EQ(0, probe.calls.load());
    std::vector<uint8_t> received;
    EXPECT_NE(0u, client.ReadMessage(received));
}

// Close flushes: an answer written just before it still reaches the client, which reads it
// only once Close has begun, instead of being dropped by the disconnect.
TEST_F(NamedPipeTest, CloseDeliversTheLastAnswer)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));

    std::vector<uint8_t> answer = Pattern(2000, 5);
    EXPECT_EQ(2000u, connection.pipe->Write(answer.data(), 0, 2000));
    Event closed;
    NamedPipe* raw = connection.pipe.get();
    std::thread closer([raw, &closed]() {
        raw->Close();
        closed.Set();
    });
    // Close cannot finish while the answer is unread.
    EXPECT_FALSE(closed.Wait(200));
    std::vector<uint8_t> received;
    EXPECT_EQ(0u, connection.client.ReadMessage(received));
    EXPECT_EQ(answer, received);
    EXPECT_TRUE(closed.Wait());
    closer.join();
}

// Close lets a client that has not read its answer take it for the flush time-out, or for the
// bound Close is given (0: none): a client that reads after the time-out but within the given
// bound gets its answer.
TEST_F(NamedPipeTest, CloseFlushesForTheBoundItIsGiven)
{
    const NamedPipe::Timeouts quickFlush = Testing::PipeTimeoutsWith(&NamedPipe::Timeouts::flush, 100);
    const DWORD TimeOut = 0xFFFFFFFF;
    const struct Row
    {
        const char* label;
        DWORD bound;  // TimeOut: Close() with the flush time-out
        bool delivered;
    } rows[] = {
        {"the flush time-out", TimeOut, false},
        {"a longer bound", 5000, true},
        {"no flush", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Connection connection;
        connection.pipe = NewPipe(NamedPipe::DefaultReadSize, &ScriptedCalls, &quickFlush);
        ASSERT_NO_FATAL_FAILURE(Accept(*connection.pipe, connection.client, connection.accept));
        const std::vector<uint8_t> answer = Pattern(2000, 6);
        EXPECT_EQ(2000u, connection.pipe->Write(answer.data(), 0, 2000));
        Event closed;
        NamedPipe* raw = connection.pipe.get();
        std::thread closer([raw, &closed, &row, TimeOut]() {
            if (row.bound == TimeOut)
                raw->Close();
            else
                raw->Close(row.bound);
            closed.Set();
        });
        std::vector<uint8_t> received;
        if (row.delivered) {
            // Well past the flush time-out, the close still waits for the client.
            EXPECT_FALSE(closed.Wait(500));
            EXPECT_EQ(0u, connection.client.ReadMessage(received));
            EXPECT_EQ(answer, received);
        } else {
            EXPECT_TRUE(closed.Wait());
            EXPECT_NE(0u, connection.client.ReadMessage(received, 1000));
        }
        EXPECT_TRUE(closed.Wait());
        closer.join();
    }
}

// Runs write on a thread of its own, neither the test's nor a pool callback, and answers
// whether it returned while the client read nothing. One that did not return within 5 seconds
// is a failure; closing the client then frees it.
bool ReturnsWithoutTheClient(TestClient& client, const std::function<void()>& write)
{
    Event returned;
    std::thread writer([&]() {
        try {
            write();
        } catch (...) {
        }
        returned.Set();
    });
    const bool quick = returned.Wait(5000);
    if (!quick)
        client.Close();
    writer.join();
    return quick;
}

// An answer written on any thread never waits for the client; one the client never takes is
// dropped at the answer bound, and the read that waited for it fails.
TEST_F(NamedPipeTest, AnswerFromAnotherThreadToAClientThatNeverReadsIsDroppedAtTheBound)
{
    const NamedPipe::Timeouts timeouts = Testing::PipeTimeoutsWith(&NamedPipe::Timeouts::answer, 300);
    Connection connection;
    connection.pipe = NewPipe(NamedPipe::DefaultReadSize, &ScriptedCalls, &timeouts);
    ASSERT_NO_FATAL_FAILURE(Accept(*connection.pipe, connection.client, connection.accept));
    NamedPipe* pipe = connection.pipe.get();

    // Far more than the pipe's buffer holds: the write pends until the client reads.
    const std::vector<uint8_t> answer = Pattern(64 * 1024, 3);
    uint32_t written = 0;
    ASSERT_TRUE(ReturnsWithoutTheClient(connection.client, [&]() {
        written = pipe->Write(answer.data(), 0, static_cast<uint32_t>(answer.size()));
    })) << "Write waited for the client";
    EXPECT_EQ(answer.size(), written);

    std::vector<uint8_t> buffer(1024);
    ReadProbe next;
    next.pipe = pipe;
    pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &next);
    ASSERT_TRUE(next.done.Wait()) << "the answer bound did not end the read that waited";
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
    EXPECT_NE(0u, next.error);
    EXPECT_FALSE(pipe->IsConnected());
    std::vector<uint8_t> received;
    EXPECT_NE(0u, connection.client.ReadMessage(received, 1000)) << "the dropped answer was still there";
}

// A read begun (on another thread) after an answer written on a third starts only once the
// client has taken the answer, so a client that does not read gets no second answer queued.
TEST_F(NamedPipeTest, ReadAfterAnAnswerFromAnotherThreadStartsOnceTheAnswerIsTaken)
{
    Connection connection;
    ASSERT_NO_FATAL_FAILURE(Connect(connection));
    NamedPipe* pipe = connection.pipe.get();
    const std::vector<uint8_t> answer = Pattern(64 * 1024, 8);
    ASSERT_TRUE(ReturnsWithoutTheClient(connection.client, [&]() {
        pipe->Write(answer.data(), 0, static_cast<uint32_t>(answer.size()));
    })) << "Write waited for the client";

    std::vector<uint8_t> buffer(1024);
    ReadProbe next;
    next.pipe = pipe;
    const LONG readsBefore = script.reads;
    pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &next);
    ASSERT_EQ(0u, connection.client.Write(std::string("request")));
    EXPECT_EQ(readsBefore, script.reads) << "the read started with the answer untaken";
    EXPECT_FALSE(next.done.Wait(300)) << "the read completed with the answer untaken";

    std::vector<uint8_t> received;
    ASSERT_EQ(0u, connection.client.ReadMessage(received));
    EXPECT_EQ(answer, received);
    ASSERT_TRUE(next.done.Wait()) << "the read did not start once the answer was taken";
    ASSERT_TRUE(pipe->WaitIdleForTesting(Timeout));
    EXPECT_EQ(readsBefore + 1, script.reads);
    EXPECT_EQ(0u, next.error);
    EXPECT_TRUE(next.complete);
    EXPECT_EQ("request", std::string(buffer.begin(), buffer.begin() + next.bytes));
}

// Answers written on one thread while another closes the pipe: each is written or refused
// with a pipe error, nothing hangs, and every result is released (TearDown).
TEST_F(NamedPipeTest, AnswersFromAnotherThreadWhileThePipeClosesNeitherCrashNorHang)
{
    const NamedPipe::Timeouts timeouts = Testing::PipeTimeoutsWith(&NamedPipe::Timeouts::flush, 100);
    const int Writes = 200;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Connection connection;
        connection.pipe = NewPipe(NamedPipe::DefaultReadSize, &ScriptedCalls, &timeouts);
        ASSERT_NO_FATAL_FAILURE(Accept(*connection.pipe, connection.client, connection.accept));
        NamedPipe* pipe = connection.pipe.get();
        std::atomic<int> written{0};
        std::atomic<int> refused{0};
        std::atomic<int> other{0};
        Event begun;
        std::thread writer([&]() {
            const std::vector<uint8_t> answer = Pattern(3000, static_cast<uint8_t>(round));
            for (int i = 0; i < Writes; ++i) {
                try {
                    pipe->Write(answer.data(), 0, static_cast<uint32_t>(answer.size()));
                    ++written;
                } catch (const Core::NamedPipeException&) {
                    ++refused;
                } catch (...) {
                    ++other;
                }
                begun.Set();
            }
        });
        EXPECT_TRUE(begun.Wait());
        RunBounded("Close while answers are written", [pipe]() { pipe->Close(); });
        RunBounded("the writer", [&writer]() { writer.join(); });
        EXPECT_EQ(Writes, written + refused);
        EXPECT_EQ(0, other.load());
        DeleteBounded(connection.pipe);
    }
}

// ---------------------------------------------------------------------------------------
// Stress: a listener and per-connection objects as the pipe servers use them.

class EchoServer;

// One accepted connection: reads whole requests and answers each with the same bytes.
struct EchoConnection
{
    EchoServer* server;  // not owned
    NamedPipe* pipe;     // owned: deleted by the disposer
    std::vector<uint8_t> buffer;
    std::vector<uint8_t> message;
};

class EchoServer
{
public:
    explicit EchoServer(const std::string& name)
        : name(name.c_str()), stopping(false), disposerQuit(false), live(0), exchanges(0), failures(0)
    {
        disposer = std::thread([this]() { DisposeThread_(); });
        NamedPipe* first = CountedPipe(this->name, NamedPipe::DefaultReadSize);
        listening = first;
        first->BeginAccept(AsyncCallback(OnAccept_), this);
    }

    // Stops accepting, then waits (bounded) for the connections to be disposed of.
    // Answers whether every connection went away on its own.
    bool Stop(DWORD milliseconds)
    {
        NamedPipe* pending;
        {
            std::lock_guard<std::mutex> lock(serverLock);
            stopping = true;
            pending = listening;
            listening = nullptr;
        }
        // Outside the lock: the accept callback takes it while the pipe's locks are held.
        delete pending;

        bool drained = false;
        {
            std::unique_lock<std::mutex> lock(serverLock);
            drained = liveChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                           [this]() { return live == 0; });
        }
        std::vector<EchoConnection*> left;
        {
            std::lock_guard<std::mutex> lock(serverLock);
            left.assign(connections.begin(), connections.end());
        }
        for (EchoConnection* connection : left)
            Dispose(connection);
        {
            std::unique_lock<std::mutex> lock(serverLock);
            liveChanged.wait_for(lock, std::chrono::milliseconds(Timeout), [this]() { return live == 0; });
            disposerQuit = true;
        }
        queueChanged.notify_all();
        disposer.join();
        return drained;
    }

    int Exchanges() const { return exchanges; }
    int Failures() const { return failures; }
    int Live()
    {
        std::lock_guard<std::mutex> lock(serverLock);
        return live;
    }

private:
    // Runs on the pool's accept thread with the pipe's accept and operation locks held.
    static void OnAccept_(IAsyncResult* result)
    {
        EchoServer* server = static_cast<EchoServer*>(result->AsyncState());
        NamedPipe* pipe;
        {
            std::lock_guard<std::mutex> lock(server->serverLock);
            if (server->stopping || server->listening == nullptr)
                return;
            pipe = server->listening;
            // The next instance, at once. Its own accept callback waits for this lock, so it
            // finds it in `listening`.
            NamedPipe* next = CountedPipe(server->name, NamedPipe::DefaultReadSize);
            try {
                next->BeginAccept(AsyncCallback(OnAccept_), server);
                server->listening = next;
            } catch (const Core::Exception&) {
                ++server->failures;
                server->listening = nullptr;
                // Never delete a pipe on a pool thread: its completion may be queued behind this one.
                server->pipes.push_back(next);
            }
        }
        server->queueChanged.notify_all();

        EchoConnection* connection = new EchoConnection{server, pipe, std::vector<uint8_t>(1024), {}};
        {
            std::lock_guard<std::mutex> lock(server->serverLock);
            server->connections.insert(connection);
            ++server->live;
        }
        try {
            pipe->EndAccept(result);
            pipe->BeginRead(connection->buffer.data(), 0, 1024, AsyncCallback(OnRead_), connection);
        } catch (const Core::Exception&) {
            ++server->failures;
            server->Dispose(connection);
        }
    }

    // Runs on a pool wait thread with the pipe's operation lock held.
    static void OnRead_(IAsyncResult* result)
    {
        EchoConnection* connection = static_cast<EchoConnection*>(result->AsyncState());
        NamedPipe* pipe = connection->pipe;
        try {
            uint32_t n = pipe->EndRead(result);
            connection->message.insert(connection->message.end(), connection->buffer.begin(),
                                       connection->buffer.begin() + n);
            std::vector<uint8_t> chunk(pipe->ReadSize());
            while (!pipe->IsMessageComplete()) {
                n = pipe->Read(chunk.data());
                connection->message.insert(connection->message.end(), chunk.begin(), chunk.begin() + n);
            }
            pipe->Write(connection->message.data(), 0, static_cast<uint32_t>(connection->message.size()));
            connection->message.clear();
            ++connection->server->exchanges;
            pipe->BeginRead(connection->buffer.data(), 0, 1024, AsyncCallback(OnRead_), connection);
        } catch (const Core::NamedPipeException& e) {
            // The client left: 109 is the ordinary end of a connection.
            if (e.ErrorCode() != ERROR_BROKEN_PIPE)
                ++connection->server->failures;
            connection->server->Dispose(connection);
        } catch (...) {
            ++connection->server->failures;
            connection->server->Dispose(connection);
        }
    }

    void Dispose(EchoConnection* connection)
    {
        {
            std::lock_guard<std::mutex> lock(serverLock);
            if (connections.erase(connection) == 0)
                return;
            queue.push_back(connection);
        }
        queueChanged.notify_all();
    }

    // The disposal thread: disconnects and deletes connections handed over by callbacks.
    void DisposeThread_()
    {
        for (;;) {
            EchoConnection* connection = nullptr;
            NamedPipe* pipe = nullptr;
            {
                std::unique_lock<std::mutex> lock(serverLock);
                queueChanged.wait(lock,
                                  [this]() { return !queue.empty() || !pipes.empty() || disposerQuit; });
                if (!queue.empty()) {
                    connection = queue.front();
                    queue.pop_front();
                } else if (!pipes.empty()) {
                    pipe = pipes.front();
                    pipes.pop_front();
                } else {
                    return;
                }
            }
            if (connection != nullptr) {
                try {
                    connection->pipe->Disconnect();
                } catch (const Core::Exception&) {
                }
                delete connection->pipe;
                delete connection;
                {
                    std::lock_guard<std::mutex> lock(serverLock);
                    --live;
                }
                liveChanged.notify_all();
            }
            delete pipe;
        }
    }

    Core::String name;
    std::mutex serverLock;
    // Guarded by serverLock.
    NamedPipe* listening;
    bool stopping;
    bool disposerQuit;
    int live;
    std::set<EchoConnection*> connections;
    std::deque<EchoConnection*> queue;
    std::deque<NamedPipe*> pipes;
    std::condition_variable queueChanged;
    std::condition_variable liveChanged;
    std::thread disposer;
    std::atomic<int> exchanges;
    std::atomic<int> failures;
};

// Runs clients against an echo server: each connects, sends requests of varied sizes
// (some longer than the first read and the pipe's buffer), checks each answer, and leaves.
struct StressOutcome
{
    int exchanges = 0;
    int clientErrors = 0;
    int serverFailures = 0;
    bool drained = false;
    int liveAfter = -1;
};

StressOutcome RunEchoStress(const std::string& name, int clientThreads, int connectionsPerThread,
                            int requestsPerConnection, DWORD budgetMilliseconds)
{
    StressOutcome outcome;
    EchoServer server(name);
    std::atomic<int> clientErrors{0};
    std::atomic<int> exchanges{0};
    DWORD deadline = GetTickCount() + budgetMilliseconds;
    std::vector<std::thread> threads;
    for (int t = 0; t < clientThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int c = 0; c < connectionsPerThread; ++c) {
                if (static_cast<LONG>(deadline - GetTickCount()) <= 0)
                    return;
                TestClient client;
                if (client.Connect(name) != 0) {
                    ++clientErrors;
                    continue;
                }
                for (int r = 0; r < requestsPerConnection; ++r) {
                    size_t size = 1 + static_cast<size_t>((t * 977 + c * 131 + r * 1543) % 6000);
                    std::vector<uint8_t> request = Pattern(size, static_cast<uint8_t>(t + c + r));
                    std::vector<uint8_t> answer;
                    if (client.Write(request) != 0 || client.ReadMessage(answer) != 0 || answer != request) {
                        ++clientErrors;
                        break;
                    }
                    ++exchanges;
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    outcome.drained = server.Stop(Timeout);
    outcome.exchanges = exchanges;
    outcome.clientErrors = clientErrors;
    outcome.serverFailures = server.Failures();
    outcome.liveAfter = server.Live();
    EXPECT_EQ(outcome.exchanges, server.Exchanges());
    return outcome;
}

TEST_F(NamedPipeTest, StressManyClientsExchangeAndLeave)
{
    // A first small round brings the thread pool to its working size before counting handles.
    RunBounded(
        "warm-up round", [&]() { RunEchoStress(PipeName("-warmup"), 4, 3, 2, 20000); }, 40000);
    ASSERT_EQ(liveResultsBefore, Testing::LivePipeResults());

    Testing::HandleCount handlesBefore = Testing::ProcessHandleCount();
    ASSERT_GT(handlesBefore.all, 0) << "no handle found";
    const int threads = 12;
    const int connections = 40;
    const int requests = 3;
    StressOutcome outcome;
    RunBounded(
        "stress round", [&]() { outcome = RunEchoStress(PipeName(), threads, connections, requests, 40000); },
        80000);
    Testing::HandleCount handlesAfter = Testing::ProcessHandleCount();

    EXPECT_EQ(0, outcome.clientErrors);
    EXPECT_EQ(0, outcome.serverFailures);
    EXPECT_TRUE(outcome.drained) << "connections were still alive after the clients left";
    EXPECT_EQ(0, outcome.liveAfter);
    EXPECT_GT(outcome.exchanges, 0);
    EXPECT_EQ(liveResultsBefore, Testing::LivePipeResults());
    // Each connection holds a pipe and an event or two; a leak per connection or per request
    // would show hundreds.
    EXPECT_LE(handlesAfter.NotHeldForThreads() - handlesBefore.NotHeldForThreads(), 24L)
        << "handles before " << handlesBefore.all << " (" << handlesBefore.threads << " to threads), after "
        << handlesAfter.all << " (" << handlesAfter.threads << " to threads) for " << outcome.exchanges
        << " exchanges";
}

// Deletion racing with an accept or a read that completes at the same moment.
TEST_F(NamedPipeTest, StressDeleteRacesWithCompletions)
{
    Testing::HandleCount handlesBefore = Testing::ProcessHandleCount();
    ASSERT_GT(handlesBefore.all, 0) << "no handle found";
    const DWORD budget = 30000;
    DWORD deadline = GetTickCount() + budget;
    int rounds = 0;
    std::atomic<int> acceptCalls{0};

    RunBounded(
        "delete races",
        [&]() {
            for (; rounds < 600 && static_cast<LONG>(deadline - GetTickCount()) > 0; ++rounds) {
                std::string name = PipeName(("-" + std::to_string(rounds)).c_str());
                Core::String coreName(name.c_str());
                switch (rounds % 3) {
                case 0: {
                    // A client connects as the pipe is deleted.
                    NamedPipe* pipe = CountedPipe(coreName, NamedPipe::DefaultReadSize);
                    AcceptProbe probe;
                    probe.pipe = pipe;
                    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
                    HANDLE client = CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
                    delete pipe;
                    acceptCalls += probe.calls;
                    if (client != INVALID_HANDLE_VALUE)
                        CloseHandle(client);
                    break;
                }
                case 1: {
                    // A request arrives as the pipe is deleted with its read pending.
                    NamedPipe* pipe = CountedPipe(coreName, NamedPipe::DefaultReadSize);
                    AcceptProbe probe;
                    probe.pipe = pipe;
                    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
                    TestClient client;
                    if (client.Connect(name) != 0 || !probe.done.Wait() ||
                        !pipe->WaitIdleForTesting(Timeout)) {
                        ADD_FAILURE() << "round " << rounds << ": no connection";
                        delete pipe;
                        break;
                    }
                    std::vector<uint8_t> buffer(1024);
                    ReadProbe read;
                    read.pipe = pipe;
                    pipe->BeginRead(buffer.data(), 0, 1024, AsyncCallback(OnRead), &read);
                    client.Write(std::string("racing request"));
                    delete pipe;
                    break;
                }
                case 2: {
                    // Close races with the accept's completion, then the pipe is deleted.
                    NamedPipe* pipe = CountedPipe(coreName, NamedPipe::DefaultReadSize);
                    AcceptProbe probe;
                    probe.pipe = pipe;
                    pipe->BeginAccept(AsyncCallback(OnAccept), &probe);
                    HANDLE client = CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
                    pipe->Close();
                    if (!pipe->WaitIdleForTesting(Timeout))
                        ADD_FAILURE() << "round " << rounds << ": not idle after Close";
                    EXPECT_EQ(1, probe.calls.load());
                    delete pipe;
                    if (client != INVALID_HANDLE_VALUE)
                        CloseHandle(client);
                    break;
                }
                }
                if (Testing::LivePipeResults() != liveResultsBefore) {
                    ADD_FAILURE() << "round " << rounds << ": results left alive";
                    return;
                }
            }
        },
        budget + Timeout);

    EXPECT_GT(rounds, 0);
    Testing::HandleCount handlesAfter = Testing::ProcessHandleCount();
    EXPECT_LE(handlesAfter.NotHeldForThreads() - handlesBefore.NotHeldForThreads(), 24L)
        << "handles before " << handlesBefore.all << " (" << handlesBefore.threads << " to threads), after "
        << handlesAfter.all << " (" << handlesAfter.threads << " to threads) over " << rounds << " rounds";
}

}  // namespace
