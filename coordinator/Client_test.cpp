#include "coordinator/Client.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/RegisterClientRequestHandler.h"
#include "core/Exception.h"
#include "core/net/NamedPipe.h"
#include "core/win32/ThreadPool.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "testing/ChildProcess.h"
#include "testing/CoordinatorRecords.h"
#include "testing/HexBytes.h"
#include "testing/ListenerTestHost.h"
#include "testing/ProcessThreadCount.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"
#include "testing/SessionLoginDouble.h"
#include "testing/StdoutCapture.h"
#include "testing/SystemMessage.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

TEST(ClientTest, RegisterIsAnsweredWithStatusTwoAndTheFixedFlag)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << "CreateFileW " << connection.LastError();

    const std::vector<uint8_t> record = RegisterRecord("Updater");
    // The 44-byte register record becomes 48 bytes once enciphered, the same 48 seen again in the
    // listener's "Received 48 bytes" line.
    ASSERT_EQ(44u, record.size());
    const std::vector<uint8_t> cipher = connection.Encipher(record);
    ASSERT_EQ(48u, cipher.size());
    ASSERT_TRUE(connection.SendRaw(cipher));

    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, connection.ReadMessage(10000, answer));
    EXPECT_EQ(32u, answer.size());
    std::vector<uint8_t> plain;
    ASSERT_TRUE(connection.Decipher(answer, plain));
    std::vector<uint8_t> expected = Testing::HexBytes("55 41 03 00 10 00 00 00 02 00 00 00");
    const uint32_t flag = RegisterClientRequestHandler::Flag;
    // The flag is appended in the machine's own byte order, copied straight from its bytes in
    // memory.
    expected.insert(expected.end(), reinterpret_cast<const uint8_t*>(&flag),
                    reinterpret_cast<const uint8_t*>(&flag) + 4);
    EXPECT_EQ(Testing::ToHex(expected), Testing::ToHex(plain));

    // The same flag for every registration.
    std::vector<uint8_t> second;
    // Exchange's result is compared with the same plain bytes, so it returns the deciphered
    // answer; a second module name must get an identical reply.
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Other"), second));
    EXPECT_EQ(Testing::ToHex(expected), Testing::ToHex(second));

    connection.Close();
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_NE(std::string::npos, out.find("Received 48 bytes in Client::OnRead()_\r\n")) << out;
    EXPECT_NE(std::string::npos, out.find("RegisterClientRequestHandler() Module=Updater\r\n")) << out;
    EXPECT_NE(std::string::npos, out.find("RegisterClientRequestHandler() Module=Other\r\n")) << out;
    // Together, the two lines show that the per-connection Client was both created and disposed by
    // the time Stop returned.
    EXPECT_NE(std::string::npos, out.find(" Client constructor\r\n")) << out;
    EXPECT_NE(std::string::npos, out.find(" Client destructor\r\n")) << out;
}

TEST(ClientTest, StateTableOnOneConnection)
{
    SessionLoginDouble session;
    RecordedEventLog events;
    const std::string module = ModuleForTest("StateTable");
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    OutputCapture capture;
    // The host is given the session double, so the session row reaches it once the connection has
    // registered.
    ListenerHost host(&session);
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();

    struct Row
    {
        const char* label;
        std::vector<uint8_t> record;
        uint16_t beforeType;  // answer type before registering
        uint32_t beforeCode;  // error code when beforeType is 1
        uint16_t afterType;
        uint32_t afterCode;
        const wchar_t* afterText;
    };
    // Before registering, every row gets error 9, "Not in client state". Afterwards, the session
    // request gets a session answer (15) and the log request success (0), while each answer-type
    // record sent as a request gets error 14 with empty text.
    const Row rows[] = {
        {"session request", BareRecord(14, 8), 1, 9, 15, 0, nullptr},
        {"log request", WriteLogRecord(4, 0xC0020100, L"hello", 0xFFFFFFFF), 1, 9, 0, 0, nullptr},
        {"success answer", BareRecord(0, 8), 1, 9, 1, 14, L""},
        {"error answer", RecordOf(ErrorResponseMessage(5, L"x")), 1, 9, 1, 14, L""},
        {"register answer", BareRecord(3, 16), 1, 9, 1, 14, L""},
        {"session answer", BareRecord(15, 32), 1, 9, 1, 14, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("before registering: ") + row.label);
        std::vector<uint8_t> answer;
        ASSERT_EQ(Result::Answer, connection.Exchange(row.record, answer));
        uint32_t code = 0;
        std::wstring text;
        // ReadError must parse the answer as an error response for the row to pass, whatever the
        // row's own type.
        ASSERT_TRUE(ReadError(answer, code, text));
        EXPECT_EQ(9u, code);
        EXPECT_EQ(L"Not in client state", text);
    }

    std::vector<uint8_t> registered;
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord(module.c_str()), registered));
    ASSERT_EQ(3, TypeOf(registered));

    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("after registering: ") + row.label);
        std::vector<uint8_t> answer;
        ASSERT_EQ(Result::Answer, connection.Exchange(row.record, answer));
        EXPECT_EQ(row.afterType, TypeOf(answer));
        if (row.afterType == 1) {
            uint32_t code = 0;
            std::wstring text;
            ASSERT_TRUE(ReadError(answer, code, text));
            EXPECT_EQ(row.afterCode, code);
            EXPECT_EQ(std::wstring(row.afterText), text);
        }
    }
    // One login call and one entry show that the rows refused before registering never reached the
    // session login or the event log.
    EXPECT_EQ(1, session.calls);
    EXPECT_EQ(1u, events.Entries().size());
}

TEST(ClientTest, UnknownTypesGetNoAnswerAndTheNextRequestIsServed)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();

    // None of these three types gets an answer, and each refusal must leave the stream in step for
    // the record that follows.
    const uint16_t types[] = {4, 21, 0xFFFF};
    // The second round runs after a registration and itself ends with a second Register on the
    // same connection, which is still answered with type 3.
    for (int registered = 0; registered < 2; ++registered) {
        for (uint16_t type : types) {
            SCOPED_TRACE(std::string(registered ? "after" : "before") + " registering, type " +
                         std::to_string(type));
            ASSERT_TRUE(connection.SendRecord(BareRecord(type, 16)));
            std::vector<uint8_t> answer;
            EXPECT_EQ(Result::NoAnswer, connection.ReadRecord(NoAnswerMilliseconds, answer));
        }
        std::vector<uint8_t> answer;
        ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Service"), answer));
        EXPECT_EQ(3, TypeOf(answer));
    }
    connection.Close();
    host.Stop();
    const std::string out = capture.Finish();
    // The factory's refusal prints nothing of its own.
    EXPECT_EQ(0u, CountOf(out, "ERROR - ")) << out;
}

TEST(ClientTest, HostileInputGetsNoAnswerAndLeavesTheConnectionUsable)
{
    // Each row gets a fresh host, connection and capture, so the printed lines counted belong to
    // that row alone.
    for (const Testing::HostileRecord& row : Testing::HostileRecords()) {
        SCOPED_TRACE(row.label);
        OutputCapture capture;
        ListenerHost host;
        ASSERT_TRUE(host.Start());
        Connection connection;
        ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();

        ASSERT_TRUE(connection.SendRaw(row.raw)) << connection.LastError();
        std::vector<uint8_t> answer;
        EXPECT_EQ(Result::NoAnswer, connection.ReadMessage(NoAnswerMilliseconds, answer));
        ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Service"), answer));
        EXPECT_EQ(3, TypeOf(answer));

        connection.Close();
        host.Stop();
        const std::string out = capture.Finish();
        if (row.line != nullptr) {
            // A row that names a line must print it exactly once, and that line must be the only
            // "ERROR - " line; rows without one print none.
            EXPECT_EQ(1u, CountOf(out, row.line)) << out;
        }
        EXPECT_EQ(row.line != nullptr ? 1u : 0u, CountOf(out, "ERROR - ")) << out;
    }
}

TEST(ClientTest, LongLogTextsAreGatheredAcrossSeveralReads)
{
    RecordedEventLog events;
    const std::string module = ModuleForTest("LongTexts");
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    HostedConnection hosted;
    ASSERT_TRUE(hosted.StartAndRegister(module.c_str()));
    std::vector<uint8_t> answer;

    const size_t lengths[] = {1000, 20000, 31839};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        std::wstring text;
        for (size_t i = 0; i < length; ++i)
            text += static_cast<wchar_t>(L'a' + i % 26);
        ASSERT_EQ(Result::Answer, hosted.connection.Exchange(
                                      WriteLogRecord(4, 0xC0020100, text.c_str(), 0xFFFFFFFF), answer));
        EXPECT_EQ(0, TypeOf(answer));
        std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
        ASSERT_FALSE(entries.empty());
        // back() is the entry this write produced, since the writes run one after another on one
        // connection.
        ASSERT_EQ(1u, entries.back().strings.size());
        EXPECT_TRUE(entries.back().strings[0] == text);
    }
    const std::string out = hosted.Finish();
    // 22 + 2 x 1000 bytes enciphered: 2032 bytes, more than one 1024-byte read.
    EXPECT_NE(std::string::npos, out.find("Received 2032 bytes in Client::OnRead()_\r\n"))
        << out.substr(0, 2000);
    // Same sum for 20000 characters: 22 + 40000 = 40022 plain bytes, 40032 enciphered.
    EXPECT_NE(std::string::npos, out.find("Received 40032 bytes in Client::OnRead()_\r\n"))
        << out.substr(0, 2000);
}

// A request that finds no room in the budget within its bound is answered with error 170 and
// the system's text for it, not cut off and not handled; once there is room it is.
TEST(ClientTest, RequestThatFindsNoRoomInTimeIsAnsweredBusy)
{
    RecordedEventLog events;
    const std::string module = ModuleForTest("Busy");
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    OutputCapture capture;
    ListenerHost host(nullptr, ListenerHost::Counted(), 300);
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, host, module.c_str()));
    MessageBudget& budget = *host.Get()->GetBudget();
    // Taking the whole limit leaves no room, so the next multi-read request must wait and then run
    // out of time.
    ASSERT_TRUE(budget.Take(budget.Limit()));

    // Longer than one read: only those wait for room.
    const std::wstring text(3000, L'w');
    const std::vector<uint8_t> request = WriteLogRecord(4, 0xC0020100, text.c_str(), 0xFFFFFFFF);
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, connection.Exchange(request, answer));
    uint32_t code = 0;
    std::wstring busy;
    ASSERT_TRUE(ReadError(answer, code, busy));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_BUSY), code);
    EXPECT_EQ(Testing::SystemMessageW(ERROR_BUSY), busy);
    // No entry, because the busy request was refused before it was handled.
    EXPECT_TRUE(events.Entries().empty());

    budget.Give(budget.Limit());
    ASSERT_EQ(Result::Answer, connection.Exchange(request, answer));
    EXPECT_EQ(0, TypeOf(answer));
    ASSERT_EQ(1u, events.Entries().size());
    // The request gives its room back once it is over, just after its answer went out; the
    // next request (one piece, kept without the budget) is read only after that.
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord(module.c_str()), answer));
    // InUse is read only after the register answer has come back, which by the comment above is
    // after the log request gave its room back; read earlier, it could still see the room held.
    EXPECT_EQ(0u, budget.InUse());
}

TEST(ClientTest, RequestOverTheCapEndsTheConnection)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    std::vector<uint8_t> answer;

    // The server stops reading at the cap, so the write may fail part-way: either is fine.
    connection.SendRaw(std::vector<uint8_t>(Client::MaxRequestSize + 16, 0x33));
    EXPECT_EQ(Result::Closed, connection.ReadMessage(10000, answer));
    EXPECT_TRUE(WaitForLiveClients(host, 10000));
    // The over-cap request costs the whole connection: its Client is gone from the live count.
    EXPECT_EQ(0, host.Get()->LiveCount());

    connection.Close();
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_NE(std::string::npos, out.find("Exception in Client::OnRead()_\r\n\t")) << out;
    // The full 1048592 bytes are never reported as received, because reading stops at the cap.
    EXPECT_EQ(0u, CountOf(out, "Received 1048592")) << out;
}

TEST(ClientTest, RequestAtTheCapIsStillGathered)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();

    // Exactly 1 MiB of cipher text that does not decipher: gathered, refused, connection kept.
    ASSERT_TRUE(connection.SendRaw(std::vector<uint8_t>(Client::MaxRequestSize, 0x33)));
    std::vector<uint8_t> answer;
    EXPECT_EQ(Result::NoAnswer, connection.ReadMessage(NoAnswerMilliseconds, answer));
    // Register is still answered: reaching the cap without passing it keeps the connection.
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Service"), answer));

    connection.Close();
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_NE(std::string::npos, out.find("Received 1048576 bytes in Client::OnRead()_\r\n"));
}

TEST(ClientTest, PeerLeavingBetweenRequestsDisposesTheClient)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    {
        Connection connection;
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
        std::vector<uint8_t> answer;
        EXPECT_EQ(1, host.Get()->LiveCount());
        // A request without an answer: once it has gone unanswered the next read is pending.
        ASSERT_TRUE(connection.SendRecord(BareRecord(4, 8)));
        // Waiting out the unanswered request puts the server back at a pending read before the
        // connection closes at the block's end.
        ASSERT_EQ(Result::NoAnswer, connection.ReadMessage(NoAnswerMilliseconds, answer));
    }
    EXPECT_TRUE(WaitForLiveClients(host, 10000));
    EXPECT_EQ(0, host.Get()->LiveCount());
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(1u, CountOf(out, "Exception in Client::OnRead()_\r\n\t")) << out;
    EXPECT_EQ(0u, CountOf(out, "Client stopping")) << out;
}

TEST(ClientTest, PeerLeavingBeforeTheAnswerStopsTheClient)
{
    SessionLoginDouble session;
    session.mode = SessionLoginDouble::Mode::Park;
    OutputCapture capture;
    ListenerHost host(&session);
    ASSERT_TRUE(host.Start());
    {
        Connection connection;
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
        ASSERT_TRUE(connection.SendRecord(BareRecord(14, 8)));
        // entered signals that the request is inside the login, so the close at the block's end
        // comes after the login has started.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(session.entered, 10000));
    }
    // The peer is gone while the answer is being made.
    EXPECT_EQ(1u, session.Release());
    EXPECT_TRUE(WaitForLiveClients(host, 10000));
    EXPECT_EQ(0, host.Get()->LiveCount());
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(1u, CountOf(out, "Client stopping\r\n")) << out;
}

// Session requests waiting for a login are parked and hold no pool thread: with 300 of them
// parked, on the pool the listener runs, a new connection registers and writes a log entry at
// once; when the login ends they are all answered.
TEST(ClientTest, ThreeHundredParkedSessionRequestsDelayNoRegistrationNorLogEntry)
{
    const LONG Parked = 300;
    SessionLoginDouble session;
    session.mode = SessionLoginDouble::Mode::Park;
    // reached is signalled once the double has seen 300 calls, that is, once every parked request
    // is inside the login.
    session.callsToReach = Parked;
    RecordedEventLog events;
    const std::string module = ModuleForTest("Parked");
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    OutputCapture capture;
    ListenerHost host(&session);
    ASSERT_TRUE(host.Start());
    Connection first;
    ASSERT_TRUE(ConnectAndRegister(first, host, module.c_str()));
    // The thread count is taken after the pool is already in use, as the baseline for the parked
    // check below.
    const int threadsBefore = Testing::ProcessThreadCount();

    // Each of the 300 connections registers and sends one session request without reading, leaving
    // that request parked.
    std::vector<Connection> connections(Parked);
    for (Connection& connection : connections) {
        ASSERT_TRUE(ConnectAndRegister(connection, host, module.c_str()));
        ASSERT_TRUE(connection.SendRecord(BareRecord(14, 8)));
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(session.reached, 30000)) << session.calls << " parked";

    Connection late;
    // Tick counts around the late registration and write give the times printed at the end; they
    // are reported, not asserted.
    const ULONGLONG begun = GetTickCount64();
    ASSERT_TRUE(ConnectAndRegister(late, host, module.c_str()));
    const ULONGLONG registered = GetTickCount64();
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, late.Exchange(WriteLogRecord(4, 0xC0020100, L"parked", 0xFFFFFFFF), answer));
    const ULONGLONG logged = GetTickCount64();
    EXPECT_EQ(0, TypeOf(answer));
    ASSERT_EQ(1u, events.Entries().size());
    EXPECT_EQ(std::wstring(L"parked"), events.Entries()[0].strings[0]);
    const int threadsParked = Testing::ProcessThreadCount();
    // The pool and the system's own timer and port threads, nothing per request.
    EXPECT_LE(threadsParked, threadsBefore + static_cast<int>(Core::Win32::ThreadPool::DefaultMaximum()) + 2);

    // The login's end, told on a thread that is not the pool's.
    size_t told = 0;
    // Release runs on its own thread so the answers are written from outside the pool; it returns
    // how many parked requests it let go, which must be all 300.
    std::thread login([&] { told = session.Release(); });
    login.join();
    EXPECT_EQ(static_cast<size_t>(Parked), told);
    for (Connection& connection : connections) {
        // Every parked connection must now get a session answer, type 15.
        ASSERT_EQ(Result::Answer, connection.ReadRecord(10000, answer));
        EXPECT_EQ(15, TypeOf(answer));
    }
    host.Stop();
    capture.Finish();
    printf(
        "%ld parked session requests: a registration took %llu ms, a log entry %llu ms; threads %d before, "
        "%d with them parked (the listener's pool: at most %u)\n",
        Parked, registered - begun, logged - registered, threadsBefore, threadsParked,
        Core::Win32::ThreadPool::DefaultMaximum());
}

// A parked request's answer, written when the login ends, is byte for byte the answer a
// request gets at once for the same outcome.
TEST(ClientTest, AParkedRequestIsAnsweredWithTheBytesOfAnAnswerGivenAtOnce)
{
    struct Row
    {
        const char* label;
        uint32_t status;
    };
    // Statuses for the double to report, one per outcome named in the label.
    const Row rows[] = {{"a session", 1}, {"no answer or 503", 24}, {"challenge failed", 13}};
    SessionLoginDouble session;
    OutputCapture capture;
    ListenerHost host(&session);
    ASSERT_TRUE(host.Start());
    Connection atOnce;
    ASSERT_TRUE(ConnectAndRegister(atOnce, host, "Service"));
    Connection connections[3];
    for (Connection& connection : connections)
        ASSERT_TRUE(ConnectAndRegister(connection, host, "Service"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        session.status = row.status;
        session.mode = SessionLoginDouble::Mode::Answer;
        ASSERT_TRUE(atOnce.SendRecord(BareRecord(14, 8)));
        std::vector<uint8_t> expected;
        // expected holds the raw answer given at once for this status; every parked answer is
        // compared with it byte for byte.
        ASSERT_EQ(Result::Answer, atOnce.ReadMessage(10000, expected));

        session.mode = SessionLoginDouble::Mode::Park;
        // reached is reset and its target moved three calls past the current count, so the wait
        // below ends only when all three new requests are parked.
        ResetEvent(session.reached);
        session.callsToReach = session.calls + 3;
        for (Connection& connection : connections)
            ASSERT_TRUE(connection.SendRecord(BareRecord(14, 8)));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(session.reached, 10000));
        std::vector<uint8_t> answer;
        // While the requests are parked, connections[0] must get nothing; its answer comes only
        // after Release.
        EXPECT_EQ(Result::NoAnswer, connections[0].ReadMessage(NoAnswerMilliseconds, answer));
        std::thread login([&] { session.Release(); });
        login.join();
        for (Connection& connection : connections) {
            ASSERT_EQ(Result::Answer, connection.ReadMessage(10000, answer));
            EXPECT_EQ(Testing::ToHex(expected), Testing::ToHex(answer));
        }
    }
    host.Stop();
}

TEST(ClientTest, ThrowingHandlerCostsOnlyItsRequest)
{
    struct Row
    {
        const char* label;
        SessionLoginDouble::Mode mode;
    };
    const Row rows[] = {
        {"Core::Net::WebException", SessionLoginDouble::Mode::ThrowWebException},
        {"Core::Exception by pointer", SessionLoginDouble::Mode::ThrowCoreExceptionPointer},
        {"std::exception", SessionLoginDouble::Mode::ThrowStdException},
        {"std::bad_alloc", SessionLoginDouble::Mode::ThrowBadAlloc},
        {"int", SessionLoginDouble::Mode::ThrowInt},
    };
    SessionLoginDouble session;
    HostedConnection hosted(&session);
    ASSERT_TRUE(hosted.StartAndRegister("Service"));
    std::vector<uint8_t> answer;
    // Quiet point: once a request has gone unanswered, only the next read is pending.
    ASSERT_TRUE(hosted.connection.SendRecord(BareRecord(4, 8)));
    ASSERT_EQ(Result::NoAnswer, hosted.connection.ReadMessage(NoAnswerMilliseconds, answer));
    // LivePipeResults is sampled at a quiet point with one read pending, so finding the same value
    // after all five rows means no throw left a result behind.
    const int32_t liveResults = Testing::LivePipeResults();

    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        session.mode = row.mode;
        // A throwing handler leaves its request unanswered; the next session request, with the
        // double answering again, gets type 15 on the same connection.
        ASSERT_TRUE(hosted.connection.SendRecord(BareRecord(14, 8)));
        EXPECT_EQ(Result::NoAnswer, hosted.connection.ReadRecord(NoAnswerMilliseconds, answer));
        session.mode = SessionLoginDouble::Mode::Answer;
        ASSERT_EQ(Result::Answer, hosted.connection.Exchange(BareRecord(14, 8), answer));
        EXPECT_EQ(15, TypeOf(answer));
    }
    ASSERT_TRUE(hosted.connection.SendRecord(BareRecord(4, 8)));
    ASSERT_EQ(Result::NoAnswer, hosted.connection.ReadMessage(NoAnswerMilliseconds, answer));
    // One read pending, as before: no result piled up.
    EXPECT_EQ(liveResults, Testing::LivePipeResults());
    const std::string out = hosted.Finish();
    // Five rows give five "HandleRequest failed" lines: each kind of throw, int included, is
    // caught and printed once.
    EXPECT_EQ(5u, CountOf(out, "ERROR - HandleRequest failed\r\n")) << out;
}

TEST(ClientTest, SessionRequestWithoutServiceGetsNoAnswer)
{
    // With no session service, the session request fails in its handler: it gets no answer, one
    // error line is printed, and the connection still registers.
    HostedConnection hosted(nullptr);
    ASSERT_TRUE(hosted.StartAndRegister("Service"));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(hosted.connection.SendRecord(BareRecord(14, 8)));
    EXPECT_EQ(Result::NoAnswer, hosted.connection.ReadRecord(NoAnswerMilliseconds, answer));
    ASSERT_EQ(Result::Answer, hosted.connection.Exchange(RegisterRecord("Service"), answer));
    const std::string out = hosted.Finish();
    EXPECT_EQ(1u, CountOf(out, "ERROR - HandleRequest failed\r\n")) << out;
}

// Runs the probe (pipeprobe.exe, built beside this program) against pipeName with the steps;
// answers its exit code (-1 when it did not end within 60 s) and output.
int RunProbe(const std::wstring& pipeName, const std::vector<std::string>& steps, std::string& out)
{
    // The pipe name is narrowed one character at a time and quoted; the probe's own wait of
    // NoAnswerMilliseconds comes next, then the steps, one argument each.
    std::string arguments = "\"";
    for (wchar_t c : pipeName)
        arguments += static_cast<char>(c);
    arguments += "\" --timeout=" + std::to_string(NoAnswerMilliseconds);
    for (const std::string& step : steps)
        arguments += " " + step;
    return Testing::ChildProcess::Run(Testing::ChildProcess::BesideThisProgram("pipeprobe.exe"), arguments,
                                      out, 60000);
}

TEST(ClientTest, ProbeToolSeesNoAnswerForHostileInputFromASecondProcess)
{
    Connection cipherMaker;
    const std::string registerHex = Testing::ToHex(RegisterRecord("Service"));
    std::vector<uint8_t> badMagic = RegisterRecord("Service");
    // Only the first byte changes, so the record differs from the register record by its opening
    // byte alone.
    badMagic[0] = 0x56;
    struct Row
    {
        const char* label;
        std::string step;  // the hostile message
    };
    const Row rows[] = {
        {"0 bytes", "raw:"},
        {"17 bytes", "raw:" + Testing::ToHex(std::vector<uint8_t>(17, 0x5A))},
        {"5-byte plain text", "record:5541020011"},
        {"bad magic", "record:" + Testing::ToHex(badMagic)},
        {"type 21", "record:" + Testing::ToHex(BareRecord(21, 8))},
    };
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string out;
        // Each run sends the hostile step, reads, sends a register record and reads again; the
        // first read must find nothing and the second the register answer.
        const int exitCode = RunProbe(host.Name(), {row.step, "read", "record:" + registerHex, "read"}, out);
        ASSERT_EQ(0, exitCode) << out;
        const std::string registered =
            Testing::ToHex(RecordOf(RegisterClientResponseMessage(2, RegisterClientRequestHandler::Flag)));
        // The whole output is compared, so any extra line or a different answer fails; the
        // register answer is status 2 with the handler's Flag, as in the first test.
        EXPECT_EQ("NO ANSWER\r\nANSWER " + registered + "\r\n", out);
    }
    host.Stop();
    capture.Finish();
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
