/*
 * Exercises PipeAnswerPath against a real message-mode named pipe pair made per test. AnsweredPipe
 * implements IPipe: BeginWrite issues an overlapped WriteFile on the server end, which is bound to
 * a thread pool I/O object whose callback hands each completion to its PortOperation's finisher.
 * AnsweredPipe also records the failures, disconnects and resumed read the path reports. The
 * fixture builds a path with CountAnswer. TearDown closes the server end, waits until nothing is
 * in flight, and only then destroys the path, as its destructor requires. It finally checks that
 * every Answer made was freed.
 */
#include "core/net/PipeAnswerPath.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/IAsyncResult.h"
#include "core/NamedPipeException.h"
#include "core/net/InFlightCount.h"
#include "core/net/PortOperation.h"
#include "testing/TestEvent.h"

namespace {

using Core::IAsyncResult;
using Core::Net::InFlightCount;
using Core::Net::PipeAnswerPath;

// Every wait here is bounded by this; none is expected to come near it.
const DWORD Timeout = 15000;
// Far more than the pipe's buffer of 4096 bytes: such an answer pends until the client reads.
const uint32_t LongAnswer = 64 * 1024;

using Event = Testing::TestEvent;

// A read as the path sees it: an opaque result it keeps and hands back.
class WaitingRead : public IAsyncResult
{
public:
    // The path only stores the pointer and hands it back through ResumeRead, so neither member is
    // asked for.
    void* AsyncState() const override { return nullptr; }
    HANDLE AsyncWaitHandle() const override { return nullptr; }
};

// The byte at position i is seed + 13*i + i/251 (mod 256), so a shifted, cut or mixed message
// differs. For example, seed 2 gives 2 at i = 0 and 15 at i = 1; the i/251 term keeps the 256-byte
// cycle of 13*i from repeating exactly.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 251);
    return bytes;
}

// Process-wide count of live Answers, moved by resultCountChanged; the fixture compares it before
// and after each test.
volatile LONG liveAnswers = 0;
void CountAnswer(LONG change)
{
    InterlockedAdd(&liveAnswers, change);
}

// The pipe an answer path answers on: a real message-mode pair made by the test, the server
// end bound to the pool's completion port, and a record of what the path asked of it.
class AnsweredPipe : public PipeAnswerPath::IPipe
{
public:
    // A failed step leaves Ready false, and SetUp then fails the test instead of running it on a
    // half-made pair.
    AnsweredPipe() : io(nullptr), client(INVALID_HANDLE_VALUE)
    {
        const std::wstring name = L"\\\\.\\pipe\\CorePipeAnswerPathTest-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(InterlockedIncrement(&made));
        // One instance with 4096-byte buffers: a write larger than this pends until the client
        // reads.
        server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 4096, 0,
                                  nullptr);
        if (server == INVALID_HANDLE_VALUE)
            return;
        // Opened without FILE_FLAG_OVERLAPPED, so ReadMessage blocks. FILE_WRITE_ATTRIBUTES lets
        // SetNamedPipeHandleState switch the client to message read mode.
        client = CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (client != INVALID_HANDLE_VALUE)
            SetNamedPipeHandleState(client, &mode, nullptr, nullptr);
        io = CreateThreadpoolIo(server, IoCallback, nullptr, nullptr);
    }
    ~AnsweredPipe() override
    {
        // The server end closes first, so pending writes complete with an error before the wait
        // for their callbacks.
        CloseServer();
        if (io != nullptr) {
            // FALSE lets queued callbacks run, so each pending Answer is still freed and removed
            // from the in-flight count.
            WaitForThreadpoolIoCallbacks(io, FALSE);
            CloseThreadpoolIo(io);
        }
        if (client != INVALID_HANDLE_VALUE)
            CloseHandle(client);
    }

    bool Ready() const { return io != nullptr && client != INVALID_HANDLE_VALUE; }

    DWORD BeginWrite(const uint8_t* bytes, uint32_t count, OVERLAPPED* overlapped, bool* pended) override
    {
        std::lock_guard<std::mutex> guard(lock);
        // refuseWith fails the write before any I/O starts, so no completion will come for it.
        if (refuseWith != 0)
            return refuseWith;
        if (server == INVALID_HANDLE_VALUE)
            return ERROR_PIPE_NOT_CONNECTED;
        // StartThreadpoolIo precedes every WriteFile. It is cancelled only on a synchronous
        // failure, since then the port reports nothing; an immediate success is still reported
        // through the port.
        StartThreadpoolIo(io);
        if (WriteFile(server, bytes, count, nullptr, overlapped))
            return ERROR_SUCCESS;
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            *pended = true;
            return ERROR_SUCCESS;
        }
        CancelThreadpoolIo(io);
        return error;
    }
    void NoteFailure(DWORD error) override
    {
        std::lock_guard<std::mutex> guard(lock);
        failures.push_back(error);
    }
    void DisconnectClient() override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++disconnects;
        // Disconnecting fails the server's pending writes, and their completions then arrive with
        // an error.
        DisconnectNamedPipe(server);
    }
    void ResumeRead(IAsyncResult* read, DWORD error) override
    {
        // The fields are stored before resumed is set, so a thread woken by the event reads them
        // complete.
        resumedRead = read;
        resumeError = error;
        ++resumes;
        resumed.Set();
    }

    void CloseServer()
    {
        // Taken under lock, so a concurrent BeginWrite sees either the open handle or
        // INVALID_HANDLE_VALUE and then returns 233.
        std::lock_guard<std::mutex> guard(lock);
        if (server != INVALID_HANDLE_VALUE)
            CloseHandle(server);
        server = INVALID_HANDLE_VALUE;
    }

    // One whole message from the client end; 0 or the error.
    DWORD ReadMessage(std::vector<uint8_t>& message)
    {
        message.clear();
        uint8_t chunk[1000];
        for (;;) {
            DWORD n = 0;
            // In message mode, a read that leaves part of the message returns FALSE with
            // ERROR_MORE_DATA. A 64 KiB answer takes 66 reads of 1000 bytes.
            const BOOL ok = ReadFile(client, chunk, sizeof(chunk), &n, nullptr);
            message.insert(message.end(), chunk, chunk + n);
            if (ok)
                return 0;
            if (GetLastError() != ERROR_MORE_DATA)
                return GetLastError();
        }
    }

    std::vector<DWORD> Failures()
    {
        std::lock_guard<std::mutex> guard(lock);
        return failures;
    }

    std::atomic<int> disconnects{0};
    std::atomic<int> resumes{0};
    std::atomic<IAsyncResult*> resumedRead{nullptr};
    std::atomic<DWORD> resumeError{0};
    Event resumed;
    // A plain field: each test sets it on the same thread that then calls Write.
    DWORD refuseWith = 0;

private:
    static void CALLBACK IoCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped,
                                    ULONG ioResult, ULONG_PTR bytes, PTP_IO io)
    {
        // This relies on the OVERLAPPED being PortOperation's first member.
        Core::Net::PortOperation* operation = Core::Net::PortOperation::FromOverlapped(overlapped);
        operation->completed(operation->owner, ioResult, static_cast<DWORD>(bytes));
    }

    static volatile LONG made;
    std::mutex lock;
    HANDLE server;
    PTP_IO io;
    HANDLE client;
    std::vector<DWORD> failures;
};
volatile LONG AnsweredPipe::made = 0;

class PipeAnswerPathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pipe.Ready()) << "the pipe pair could not be made: " << GetLastError();
        answersBefore = liveAnswers;
    }
    void TearDown() override
    {
        // Whatever a test left pending ends with the server end.
        pipe.CloseServer();
        // Closing the server end completes whatever pends; the path may be destroyed only once
        // nothing is in flight.
        EXPECT_TRUE(inFlight.WaitIdle(Timeout)) << "an answer stayed in flight";
        path.reset();
        EXPECT_EQ(answersBefore, liveAnswers) << "an answer was never freed";
    }

    void MakePath(DWORD answerTimeout = 30000)
    {
        // Null environment: the process's pool. The 30-second default bound exceeds every wait
        // here, so only a test that passes a shorter one reaches it.
        path.reset(new PipeAnswerPath(pipe, inFlight, answerTimeout, nullptr, CountAnswer));
    }

    AnsweredPipe pipe;
    InFlightCount inFlight;
    std::unique_ptr<PipeAnswerPath> path;
    LONG answersBefore = 0;
};

TEST_F(PipeAnswerPathTest, AnswerToAClientThatNeverReadsIsDroppedAtTheBound)
{
    // A 200 ms bound, with a client that never reads.
    MakePath(200);
    const std::vector<uint8_t> answer = Pattern(LongAnswer, 1);
    // On the test's thread: neither a pool thread nor a callback of the pipe.
    EXPECT_EQ(LongAnswer, path->Write(answer.data(), LongAnswer));
    // The 64 KiB write pends, so its completion has not yet lowered the count.
    EXPECT_EQ(1, inFlight.Count());
    WaitingRead read;
    ASSERT_TRUE(path->DeferRead(&read));

    // The timer disconnects the client; the pending write then completes with an error, which
    // resumes the read with that error.
    ASSERT_TRUE(pipe.resumed.Wait()) << "the bound did not end the answer";
    EXPECT_EQ(1, pipe.disconnects.load());
    EXPECT_EQ(&read, pipe.resumedRead.load());
    EXPECT_NE(0u, pipe.resumeError.load());
    EXPECT_TRUE(inFlight.WaitIdle(Timeout));
    std::vector<uint8_t> received;
    // After the disconnect, the client end has no message left to read.
    EXPECT_NE(0u, pipe.ReadMessage(received)) << "the dropped answer was still there";
}

// The waiting read resumes once, from the completion of the last pending answer, and only
// after the client has taken every answer; with nothing pending it is not kept at all.
TEST_F(PipeAnswerPathTest, WaitingReadResumesOnlyOnceEveryAnswerIsTaken)
{
    MakePath();
    WaitingRead idleRead;
    EXPECT_FALSE(path->DeferRead(&idleRead)) << "a read was kept with no answer pending";

    const std::vector<uint8_t> first = Pattern(LongAnswer, 2);
    const std::vector<uint8_t> second = Pattern(10000, 3);
    std::thread writer([&]() {
        path->Write(first.data(), static_cast<uint32_t>(first.size()));
        path->Write(second.data(), static_cast<uint32_t>(second.size()));
    });
    // After the join both writes have begun, so two answers pend and DeferRead keeps the read.
    writer.join();
    WaitingRead read;
    ASSERT_TRUE(path->DeferRead(&read));
    // Neither answer fits the pipe's buffer: nothing can have completed.
    EXPECT_FALSE(pipe.resumed.IsSet());

    std::vector<uint8_t> received;
    ASSERT_EQ(0u, pipe.ReadMessage(received));
    EXPECT_EQ(first, received);
    // One answer still pends, so the read must still wait.
    EXPECT_FALSE(pipe.resumed.IsSet()) << "resumed with the second answer untaken";
    ASSERT_EQ(0u, pipe.ReadMessage(received));
    EXPECT_EQ(second, received);
    ASSERT_TRUE(pipe.resumed.Wait());
    EXPECT_EQ(&read, pipe.resumedRead.load());
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), pipe.resumeError.load());
    EXPECT_TRUE(inFlight.WaitIdle(Timeout));
    EXPECT_EQ(1, pipe.resumes.load());
    EXPECT_EQ(0, pipe.disconnects.load());
}

// Answers written at once from several threads each arrive whole, and each thread's in the
// order it wrote them.
TEST_F(PipeAnswerPathTest, AnswersFromManyThreadsArriveWholeAndInEachThreadsOrder)
{
    MakePath();
    // 4 threads of 25 answers each: 100 messages to read.
    const int Threads = 4;
    const int Each = 25;
    // Sizes run from 100 to 9099 bytes, so some answers fit the buffer and some pend. For example,
    // thread 1, number 2 gives 100 + (1994 + 331) % 9000 = 2425 bytes. Bytes 0 and 1 tag the
    // thread and number.
    auto answerOf = [](int thread, int number) {
        std::vector<uint8_t> bytes =
            Pattern(100 + (number * 997 + thread * 331) % 9000, static_cast<uint8_t>(number));
        bytes[0] = static_cast<uint8_t>(thread);
        bytes[1] = static_cast<uint8_t>(number);
        return bytes;
    };
    std::vector<std::thread> writers;
    std::atomic<int> refused{0};
    for (int t = 0; t < Threads; ++t)
        writers.emplace_back([&, t]() {
            for (int n = 0; n < Each; ++n) {
                const std::vector<uint8_t> answer = answerOf(t, n);
                try {
                    path->Write(answer.data(), static_cast<uint32_t>(answer.size()));
                } catch (...) {
                    ++refused;
                }
            }
        });
    std::vector<int> next(Threads, 0);
    // The reader drains while the writers run, checking that each thread's numbers arrive in
    // order.
    for (int i = 0; i < Threads * Each; ++i) {
        std::vector<uint8_t> received;
        ASSERT_EQ(0u, pipe.ReadMessage(received)) << "message " << i;
        ASSERT_GE(received.size(), 2u);
        const int t = received[0];
        ASSERT_LT(t, Threads);
        EXPECT_EQ(next[t], received[1]) << "thread " << t << " out of order";
        EXPECT_EQ(answerOf(t, received[1]), received) << "thread " << t << " answer " << int(received[1]);
        next[t] = received[1] + 1;
    }
    for (std::thread& writer : writers)
        writer.join();
    // Write never waits for the client, so no write should throw even with many answers pending.
    EXPECT_EQ(0, refused.load());
    EXPECT_TRUE(inFlight.WaitIdle(Timeout));
}

TEST_F(PipeAnswerPathTest, AnswerThatCannotBeginThrowsItsErrorAndLeavesNothing)
{
    MakePath();
    // Errors handed back through refuseWith, as BeginWrite would return them.
    const struct Row
    {
        const char* label;
        DWORD error;
    } rows[] = {
        {"the client has closed its end", ERROR_NO_DATA},
        {"the pipe is closed", ERROR_PIPE_NOT_CONNECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        pipe.refuseWith = row.error;
        const uint8_t answer[] = {1, 2, 3};
        try {
            path->Write(answer, 3);
            ADD_FAILURE() << "Write succeeded";
        } catch (const Core::NamedPipeException& e) {
            EXPECT_EQ(row.error, e.ErrorCode());
        }
        // Write reports the error to NoteFailure before throwing it.
        EXPECT_EQ(row.error, pipe.Failures().back());
        // On the throw, the in-flight operation is not dismissed and the Answer's unique_ptr frees
        // it, so both counts return to their starting values.
        EXPECT_EQ(0, inFlight.Count());
        EXPECT_EQ(answersBefore, liveAnswers);
    }
}

// Closing the pipe under pending answers completes them with an error: the waiting read is
// failed with it, the pipe hears the client is gone, and nothing stays in flight.
TEST_F(PipeAnswerPathTest, ClosingThePipeFailsPendingAnswersAndTheWaitingRead)
{
    MakePath();
    const std::vector<uint8_t> answer = Pattern(LongAnswer, 5);
    // Two 64 KiB answers, both pending.
    path->Write(answer.data(), LongAnswer);
    path->Write(answer.data(), LongAnswer);
    WaitingRead read;
    ASSERT_TRUE(path->DeferRead(&read));

    // Closing the server end completes both writes with an error. Each completion reports
    // ERROR_PIPE_NOT_CONNECTED, and the last one resumes the read.
    pipe.CloseServer();
    ASSERT_TRUE(pipe.resumed.Wait());
    EXPECT_NE(0u, pipe.resumeError.load());
    EXPECT_TRUE(inFlight.WaitIdle(Timeout));
    // Only the completion that brings pending to zero resumes the read.
    EXPECT_EQ(1, pipe.resumes.load());
    const std::vector<DWORD> failures = pipe.Failures();
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED), failures.front());
}

}  // namespace
