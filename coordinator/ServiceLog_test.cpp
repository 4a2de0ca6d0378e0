/*
 * Tests ServiceLog against a scratch folder and a recorded event log with a scratch event source.
 * They check the default trace path, that each error or warning line is appended to the trace file
 * and written as an event entry, and that a trace folder that is missing, a reparse point or a
 * file gets nothing while the event still goes out. They also check the values passed through
 * WriteServiceLog, false when reporting or registration fails, and one event-log registration
 * shared by concurrent first lines.
 */
#include "coordinator/ServiceLog.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"
#include "testing/ScratchFolder.h"

namespace Tollbeck {
namespace Service {
namespace {

// Builds a Core UnicodeString from a wide literal by assignment.
Core::UnicodeString Text(const wchar_t* text)
{
    Core::UnicodeString result;
    result = text;
    return result;
}

// A path exists when its attributes can be read.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(ServiceLogTest, TraceFileIsServiceLogInCLogByDefault)
{
    ServiceLog log;
    EXPECT_EQ("C:\\log\\Service.log", Testing::CoreStringText(log.TraceFilePath()));
}

TEST(ServiceLogTest, ServiceErrorReachesTheTraceFileAndTheEventLog)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::ScratchFolder folder("ServiceLogTrace");
    const std::string traceFolder = folder.Child("log");

    {
        // Without the folder nothing is written anywhere on disk, and the entry still goes out.
        ServiceLog log(traceFolder.c_str());
        EXPECT_TRUE(log.LogServiceError(Text(L"without folder")));
        EXPECT_FALSE(Exists(traceFolder));
        // Without the folder the event entry is still written.
        ASSERT_EQ(1u, events.Entries().size());
    }
    ASSERT_TRUE(CreateDirectoryA(traceFolder.c_str(), nullptr)) << "CreateDirectoryA " << GetLastError();
    // Seeds the file so the test can show lines are appended after what is already there.
    Testing::WriteFileBytes(traceFolder + "\\Service.log", "earlier\r\n");

    ServiceLog log(traceFolder.c_str());
    EXPECT_TRUE(log.LogServiceError(Text(L"x")));
    EXPECT_TRUE(log.LogServiceError(Text(L"second line")));

    EXPECT_EQ("earlier\r\nx\r\nsecond line\r\n", Testing::ReadFileBytes(traceFolder + "\\Service.log"));
    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    // One entry from the first log and two from this one; entries[1] is the line "x".
    ASSERT_EQ(3u, entries.size());
    const Testing::EventLogRecorder::Entry& entry = entries[1];
    EXPECT_EQ("Vantrel", entry.source);
    EXPECT_EQ(1, entry.type);
    EXPECT_EQ(0, entry.category);
    EXPECT_EQ(0xC0020101u, entry.eventId);
    // With number 0 the entry carries "0" before the text.
    EXPECT_EQ((std::vector<std::wstring>{L"0", L"x"}), entry.strings);
}

TEST(ServiceLogTest, ServiceWarningIsAWarningEntryAndATraceLine)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::ScratchFolder folder("ServiceLogWarning");
    ServiceLog log(folder.Path().c_str());
    EXPECT_TRUE(log.LogServiceWarning(Text(L"cannot save")));
    EXPECT_EQ("cannot save\r\n", Testing::ReadFileBytes(folder.Child("Service.log")));
    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(2, entries[0].type);
    EXPECT_EQ(0, entries[0].category);
    EXPECT_EQ(0xC0020102u, entries[0].eventId);
    EXPECT_EQ((std::vector<std::wstring>{L"0", L"cannot save"}), entries[0].strings);
}

// Reports the trace folder as a reparse point (a junction), which this Wine cannot make.
std::string junction;

// Returns the real attributes, plus the reparse-point bit for the junction path compared
// case-insensitively; a missing path stays INVALID_FILE_ATTRIBUTES.
DWORD WINAPI AttributesWithAJunction(LPCSTR path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (_stricmp(path, junction.c_str()) == 0 && attributes != INVALID_FILE_ATTRIBUTES)
        attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
}

// A FileApi table holding just the fake attribute query.
const Core::TraceFile::FileApi JunctionApi = {AttributesWithAJunction};

TEST(ServiceLogTest, TraceFolderThatIsAReparsePointGetsNothingAndTheEventStillGoesOut)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    Testing::ScratchFolder folder("ServiceLogJunction");
    // Set before the log is made, so the first trace line already sees the junction.
    junction = folder.Path();
    Testing::WriteFileBytes(folder.Child("Service.log"), "before\r\n");

    ServiceLog log(folder.Path().c_str(), &JunctionApi);
    EXPECT_TRUE(log.LogServiceError(Text(L"line")));

    // The seeded content is unchanged: nothing was appended through the reparse point.
    EXPECT_EQ("before\r\n", Testing::ReadFileBytes(folder.Child("Service.log")));
    EXPECT_EQ(1u, events.Entries().size());
}

TEST(ServiceLogTest, TraceFolderThatIsAFileGetsNothing)
{
    Testing::ScratchFolder folder("ServiceLogNotAFolder");
    // A file stands where the trace folder should be.
    const std::string notAFolder = folder.Child("log");
    Testing::WriteFileBytes(notAFolder, "a file");
    ServiceLog log(notAFolder.c_str());
    log.Trace("line\r\n");
    // The file is not written to, so its content is unchanged.
    EXPECT_EQ("a file", Testing::ReadFileBytes(notAFolder));
}

TEST(ServiceLogTest, WriteServiceLogPassesItsValuesAndAnswersTheWrite)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    ServiceLog log;

    // Number 0xFFFFFFFF gives an entry whose only string is the text.
    EXPECT_TRUE(log.WriteServiceLog(4, 2, 0xC0020100, Text(L"started"), 0xFFFFFFFF));
    // A refused report makes WriteServiceLog return false, and no entry is recorded.
    events.FailReports(true);
    EXPECT_FALSE(log.WriteServiceLog(2, 0, 0xC0020102, Text(L"lost"), 7));
    events.FailReports(false);
    // An empty text with number 7 gives an entry with no strings.
    EXPECT_TRUE(log.WriteServiceLog(1, 0, 0xC0020101, Core::UnicodeString(), 7));

    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(4, entries[0].type);
    EXPECT_EQ(2, entries[0].category);
    EXPECT_EQ(0xC0020100u, entries[0].eventId);
    EXPECT_EQ(std::vector<std::wstring>{L"started"}, entries[0].strings);
    EXPECT_TRUE(entries[1].strings.empty());
    // One logger for the service, made by the first line.
    EXPECT_EQ(1u, events.RegisterCalls());
}

TEST(ServiceLogTest, UnopenableEventLogGivesFalse)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    events.FailRegistrations(true);
    ServiceLog log;
    EXPECT_FALSE(log.LogServiceError(Text(L"x")));
    // With registration failing, no report is attempted.
    EXPECT_EQ(0u, events.ReportCalls());
}

// Shared by all eight threads; go is a manual-reset event, so one SetEvent releases them together.
struct RaceContext
{
    ServiceLog* log;
    HANDLE go;
};

DWORD WINAPI LogFromThread(void* parameter)
{
    RaceContext* context = static_cast<RaceContext*>(parameter);
    // Each thread waits up to 10 seconds for go, so the first lines race for the logger.
    WaitForSingleObject(context->go, 10000);
    context->log->WriteServiceLog(4, 0, 0xC0020100, Text(L"race"), 0xFFFFFFFF);
    return 0;
}

TEST(ServiceLogTest, ConcurrentFirstLinesMakeOneLogger)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    ServiceLog log;
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, go);
    RaceContext context = {&log, go};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 8; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, LogFromThread, &context, 0, nullptr);
        ASSERT_NE(nullptr, thread) << "CreateThread " << GetLastError();
        threads.push_back(thread);
    }
    SetEvent(go);
    ASSERT_EQ(WAIT_OBJECT_0,
              WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 30000));
    for (HANDLE thread : threads)
        CloseHandle(thread);
    CloseHandle(go);

    // However the eight first lines interleave, the event source is registered once and every
    // entry is written.
    EXPECT_EQ(1u, events.RegisterCalls());
    EXPECT_EQ(8u, events.Entries().size());
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
