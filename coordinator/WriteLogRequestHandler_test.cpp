/*
 * Drives the write-log handler end to end through a hosted listener. Requests go down a pipe as
 * byte records, answers come back as bytes, and a RecordedEventLog captures what reached the event
 * log. Each test holds a ScratchEventSource for its module name and asserts HasTurn before going
 * on. A module name is registered before any write, since entries go out under the connection's
 * registered name.
 */
#include "coordinator/WriteLogRequestHandler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/ListenerTestHost.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

// True only for the handler's write-failure answer: an error record whose code is 0xFFFFFFFF and
// whose text is exactly "Logger::Write() failed", the values that WriteFailedCode and the
// handler's message carry.
bool IsWriteFailedError(const std::vector<uint8_t>& answer)
{
    uint32_t code = 0;
    std::wstring text;
    return ReadError(answer, code, text) && code == 0xFFFFFFFF && text == L"Logger::Write() failed";
}

// A second name is registered after the first write. Both entries must still carry the first name,
// and the recorder must count one registration, so a later register request does not change where
// entries go.
TEST(WriteLogRequestHandlerTest, EntriesGoOutUnderTheFirstRegisteredName)
{
    RecordedEventLog events;
    const std::string first = ModuleForTest("Updater");
    const std::string second = ModuleForTest("Other");
    Testing::ScratchEventSource scratch("Vantrel", first);
    ASSERT_TRUE(scratch.HasTurn());
    scratch.AlsoRemove(second);
    HostedConnection hosted;
    ASSERT_TRUE(hosted.StartAndRegister(first.c_str()));
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer,
              hosted.connection.Exchange(WriteLogRecord(4, 0xC0020100, L"one", 0xFFFFFFFF), answer));
    EXPECT_EQ(0, TypeOf(answer));
    ASSERT_EQ(Result::Answer, hosted.connection.Exchange(RegisterRecord(second.c_str()), answer));
    ASSERT_EQ(Result::Answer,
              hosted.connection.Exchange(WriteLogRecord(4, 0xC0020100, L"two", 0xFFFFFFFF), answer));
    EXPECT_EQ(0, TypeOf(answer));

    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(first, entries[0].source);
    EXPECT_EQ(first, entries[1].source);
    EXPECT_EQ(1u, events.RegisterCalls());
    hosted.Finish();
}

// Each row writes one entry and compares its type, category, event id and insertion strings with
// what the recorder saw. Because index walks the recorder's growing list, the n-th row must find
// exactly n entries.
TEST(WriteLogRequestHandlerTest, InsertionStringsAndValuesThroughThePipe)
{
    RecordedEventLog events;
    const std::string module = ModuleForTest("Strings");
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    HostedConnection hosted;
    ASSERT_TRUE(hosted.StartAndRegister(module.c_str()));
    std::vector<uint8_t> answer;

    struct Row
    {
        const char* label;
        uint16_t type;
        uint16_t category;
        uint32_t eventId;
        const wchar_t* text;
        uint32_t number;
        std::vector<std::wstring> strings;
    };
    // The rows show the strings rule. Number 0xFFFFFFFF gives the text alone, any other number
    // comes first in decimal before the text, and an empty text gives no strings even with 1603.
    // 4294967294, one below 0xFFFFFFFF, is still written as a number.
    const Row rows[] = {
        {"no number", 4, 0, 0xC0020100, L"started", 0xFFFFFFFF, {L"started"}},
        {"1603", 1, 2, 0xC0020101, L"install failed", 1603, {L"1603", L"install failed"}},
        {"empty text with a number", 2, 1, 0xC0020102, L"", 1603, {}},
        {"largest number", 4, 3, 0x12345678, L"z", 4294967294u, {L"4294967294", L"z"}},
    };
    size_t index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<uint8_t> record = WriteLogRecord(row.type, row.eventId, row.text, row.number);
        // WriteLogRecord takes no category, so it is patched into bytes 10 and 11, low byte first:
        // category 3 gives 03 then 00.
        record[10] = static_cast<uint8_t>(row.category);
        record[11] = static_cast<uint8_t>(row.category >> 8);
        ASSERT_EQ(Result::Answer, hosted.connection.Exchange(record, answer));
        EXPECT_EQ(0, TypeOf(answer));
        std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
        ASSERT_EQ(index + 1, entries.size());
        const Testing::EventLogRecorder::Entry& entry = entries[index++];
        EXPECT_EQ(row.type, entry.type);
        EXPECT_EQ(row.category, entry.category);
        EXPECT_EQ(row.eventId, entry.eventId);
        EXPECT_EQ(row.strings, entry.strings);
    }
    hosted.Finish();
}

// Each row opens a fresh connection whose write is bound to fail. Either the recorder refuses
// reports, or the registered name is empty, holds a backslash or holds a control character.
TEST(WriteLogRequestHandlerTest, FailedWritesAreAnsweredWithTheLoggerError)
{
    RecordedEventLog events;
    const std::string module = ModuleForTest("Failing");
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());

    struct Row
    {
        const char* label;
        std::string name;
        bool failReports;
    };
    const Row rows[] = {
        {"report fails", module, true},
        {"empty module name", "", false},
        {"module name with a backslash", module + "\\Nested", false},
        {"module name with a control character", module + "\x01", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        events.FailReports(row.failReports);
        Connection connection;
        ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
        std::vector<uint8_t> answer;
        ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord(row.name.c_str()), answer));
        // Registration is answered with type 3 in every row, whether or not the name can later be
        // written under.
        ASSERT_EQ(3, TypeOf(answer));
        ASSERT_EQ(Result::Answer,
                  connection.Exchange(WriteLogRecord(4, 0xC0020100, L"text", 0xFFFFFFFF), answer));
        EXPECT_TRUE(IsWriteFailedError(answer));
        // The connection stays registered: the next request is handled, not refused.
        ASSERT_EQ(Result::Answer,
                  connection.Exchange(WriteLogRecord(4, 0xC0020100, L"text", 0xFFFFFFFF), answer));
        EXPECT_TRUE(IsWriteFailedError(answer));
    }
    // Afterwards nothing has reached the log, and no registry key exists for the name with the
    // backslash.
    events.FailReports(false);
    host.Stop();
    capture.Finish();
    EXPECT_TRUE(events.Entries().empty());
    EXPECT_FALSE(Testing::ScratchEventSource::KeyExists(
        Testing::ScratchEventSource::KeyPath("Vantrel", module + "\\Nested")));
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
