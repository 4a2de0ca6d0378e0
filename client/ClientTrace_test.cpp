/*
 * Tests ClientTrace through a recording sink. SetUp plugs the sink in, and TearDown puts back
 * whatever sink was there before. The tests cover sink exchange, one sink call per trace call,
 * long formatted text and keeping the caller's last error. The recorder spoils the last error on
 * every write, so the last-error test only passes if ClientTrace restores it.
 */
#include "client/ClientTrace.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/ITraceSink.h"

namespace {

using Tollbeck::ClientTrace;

// Records every call; changes the last error the way a file write would.
class CallRecorder : public Tollbeck::ITraceSink
{
public:
    void WriteTrace(const char* bytes, size_t count) override
    {
        // Each WriteTrace call becomes one string, so the call count shows whether a trace arrived
        // in one piece.
        calls.push_back(std::string(bytes, count));
        // Spoils the last error as a failing file write would, giving the last-error test
        // something to see.
        SetLastError(ERROR_ACCESS_DENIED);
    }
    std::vector<std::string> calls;
};

// Plugs a sink in for one test and puts back what was there.
class ClientTraceTest : public ::testing::Test
{
protected:
    // The previous sink is kept so that TearDown does not leave this fixture's recorder, which is
    // destroyed with the fixture, as the process-wide sink.
    void SetUp() override { previous = ClientTrace::SetSink(&recorder); }
    void TearDown() override { ClientTrace::SetSink(previous); }

    CallRecorder recorder;
    Tollbeck::ITraceSink* previous = nullptr;
};

TEST_F(ClientTraceTest, SetSinkAnswersThePreviousSink)
{
    CallRecorder other;
    EXPECT_EQ(&recorder, ClientTrace::SetSink(&other));
    EXPECT_EQ(&other, ClientTrace::GetSink());
    EXPECT_EQ(&other, ClientTrace::SetSink(nullptr));
    EXPECT_FALSE(ClientTrace::IsEnabled());
    // With the sink set to null, neither the recorder nor other receives anything.
    ClientTrace::Write("nowhere\r\n");
    EXPECT_TRUE(other.calls.empty());
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(ClientTraceTest, EachCallIsOnePieceAndEmptyTextWritesNothing)
{
    ClientTrace::Write("Register()\r\n");
    // The empty text, null text and empty format result below make no sink call, so seven calls
    // give the four strings expected.
    ClientTrace::Write("");
    ClientTrace::Write(nullptr);
    ClientTrace::Format("ERROR: ReadFile_1() failed (%d)\r\n", 109);
    ClientTrace::Format("%s", "");
    const uint8_t bytes[] = {0x55, 0x41, 0x0A, 0xFF};
    ClientTrace::WriteHex("INFO: Sending ", bytes, sizeof(bytes), "\r\n");
    // An empty prefix gives only the hex and the suffix; count 2 takes only the first two bytes.
    ClientTrace::WriteHex("", bytes, 2, "\r\n");
    std::vector<std::string> expected = {"Register()\r\n", "ERROR: ReadFile_1() failed (109)\r\n",
                                         "INFO: Sending 55410AFF\r\n", "5541\r\n"};
    EXPECT_EQ(expected, recorder.calls);
}

TEST_F(ClientTraceTest, LongFormattedTextIsWrittenWhole)
{
    std::string longText(5000, 'x');
    // The text is 5002 characters, past the 256-byte buffer, so it goes through the second,
    // allocated pass and still arrives as one call.
    ClientTrace::Format("<%s>", longText.c_str());
    ASSERT_EQ(1u, recorder.calls.size());
    EXPECT_EQ("<" + longText + ">", recorder.calls[0]);
}

TEST_F(ClientTraceTest, TracingKeepsTheCallersLastError)
{
    static const struct
    {
        const char* label;
        void (*trace)();
    } rows[] = {
        {"Write", []() { ClientTrace::Write("line\r\n"); }},
        {"Format", []() { ClientTrace::Format("(size=%d)\r\n", 16); }},
        {"WriteHex",
         []() {
             const uint8_t byte = 1;
             ClientTrace::WriteHex("x", &byte, 1, "\r\n");
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // ERROR_PIPE_BUSY is set before each call and the recorder overwrites it inside, so
        // finding it afterwards proves it was restored.
        SetLastError(ERROR_PIPE_BUSY);
        row.trace();
        EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), GetLastError());
    }
    // Each of the three calls did reach the sink, so each was tested on a path that did change the
    // last error.
    EXPECT_EQ(3u, recorder.calls.size());
}

}  // namespace
