#include "coordinator/ServiceLog.h"

#include "core/win32/Windows.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"

namespace Tollbeck {
namespace Service {
namespace {

const char LogFolder[] = "C:\\log";

bool Exists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Core::UnicodeString Text(const wchar_t* text)
{
    Core::UnicodeString result;
    result = text;
    return result;
}

// Removes C:\log\Service.log and C:\log afterwards when this test made them.
class TraceFolderCleanup
{
public:
    TraceFolderCleanup() : folderExisted(Exists(LogFolder)), fileExisted(Exists(ServiceLog::TraceFilePath()))
    {
    }
    ~TraceFolderCleanup()
    {
        if (!fileExisted)
            DeleteFileA(ServiceLog::TraceFilePath());
        if (!folderExisted)
            RemoveDirectoryA(LogFolder);
    }
    TraceFolderCleanup(const TraceFolderCleanup&) = delete;
    TraceFolderCleanup& operator=(const TraceFolderCleanup&) = delete;

    const bool folderExisted;
    const bool fileExisted;
};

TEST(ServiceLogTest, ServiceErrorReachesTheTraceFileAndTheEventLog)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    TraceFolderCleanup cleanup;

    if (!cleanup.folderExisted) {
        // Without the folder nothing is written anywhere on disk, and the entry still goes out.
        ServiceLog log;
        EXPECT_TRUE(log.LogServiceError(Text(L"without folder")));
        EXPECT_FALSE(Exists(LogFolder));
        EXPECT_FALSE(Exists(ServiceLog::TraceFilePath()));
        ASSERT_EQ(1u, events.Entries().size());
        ASSERT_TRUE(CreateDirectoryA(LogFolder, nullptr)) << "CreateDirectoryA " << GetLastError();
    }
    const std::string before = ReadFile(ServiceLog::TraceFilePath());
    const size_t entriesBefore = events.Entries().size();

    ServiceLog log;
    EXPECT_TRUE(log.LogServiceError(Text(L"x")));
    EXPECT_TRUE(log.LogServiceError(Text(L"second line")));

    EXPECT_EQ(before + "x\r\nsecond line\r\n", ReadFile(ServiceLog::TraceFilePath()));
    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(entriesBefore + 2, entries.size());
    const Testing::EventLogRecorder::Entry& entry = entries[entriesBefore];
    EXPECT_EQ("Vantrel", entry.source);
    EXPECT_EQ(1, entry.type);
    EXPECT_EQ(0, entry.category);
    EXPECT_EQ(0xC0020101u, entry.eventId);
    EXPECT_EQ((std::vector<std::wstring>{L"0", L"x"}), entry.strings);
}

TEST(ServiceLogTest, WriteServiceLogPassesItsValuesAndAnswersTheWrite)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    ServiceLog log;

    EXPECT_TRUE(log.WriteServiceLog(4, 2, 0xC0020100, Text(L"started"), 0xFFFFFFFF));
    events.FailReports(true);
    EXPECT_FALSE(log.WriteServiceLog(2, 0, 0xC0020102, Text(L"lost"), 7));
    events.FailReports(false);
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
    EXPECT_EQ(0u, events.ReportCalls());
}

struct RaceContext
{
    ServiceLog* log;
    HANDLE go;
};

DWORD WINAPI LogFromThread(void* parameter)
{
    RaceContext* context = static_cast<RaceContext*>(parameter);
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

    EXPECT_EQ(1u, events.RegisterCalls());
    EXPECT_EQ(8u, events.Entries().size());
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
