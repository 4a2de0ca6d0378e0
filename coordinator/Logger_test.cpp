/*
 * Tests Logger against the real HKLM registry and a recorded event log. Each test builds scratch
 * log and source names from the test name and process id, and checks its ScratchEventSource with
 * HasTurn before touching the registry. Registry values are read back raw to compare types and
 * bytes. The RecordedEventLog's counters and entries show which event-log calls were made.
 * Table-driven tests cover the exact insertion strings, the refused names, and the open, close and
 * failure paths.
 */
#include "coordinator/Logger.h"

#include "core/win32/Windows.h"

#include <shlobj.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"

namespace Tollbeck {
namespace Service {
namespace {

// The test name plus the process id keeps scratch names distinct between tests and between test
// processes running at once.
std::string ScratchName(const char* prefix)
{
    return std::string(prefix) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           std::to_string(GetCurrentProcessId());
}

// Reads one value raw: type and bytes.
bool ReadValue(const std::string& keyPath, const char* name, DWORD& type, std::vector<uint8_t>& data)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    // The first query passes a null buffer and only learns the size; the second reads into a
    // buffer of that size.
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        data.resize(size);
        status = RegQueryValueExA(key, name, nullptr, &type, data.data(), &size);
        // Shrunk again to the size the second query reports.
        data.resize(size);
    }
    RegCloseKey(key);
    // False when the key or the value is missing, or when either query fails.
    return status == ERROR_SUCCESS;
}

// A log and a source named after the test, in the registry for the object's lifetime
// once scratch.HasTurn().
struct ScratchLogSource
{
    // Members are initialised in declaration order, so log and source exist before scratch is
    // built from them.
    ScratchLogSource()
        : log(ScratchName("VantrelTestLog")), source(ScratchName("Source")), scratch(log, source)
    {
    }

    const std::string log;
    const std::string source;
    Testing::ScratchEventSource scratch;
};

std::string ExpectedMessageFile()
{
    // Zero-filled so that an unwritten buffer reads as an empty string.
    char folder[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder) != S_OK)
        return std::string();
    // Built with SHGetFolderPathA, apart from Logger::MessageFilePath, so the test checks the path
    // instead of echoing it.
    return std::string(folder) + "\\Vantrel\\Quenfold\\VantrelEventLog.dll";
}

TEST(LoggerTest, RegisterSourceWritesTheFourValuesWithNulCountedStrings)
{
    const std::string source = ScratchName("Updater");
    Testing::ScratchEventSource scratch("Vantrel", source);
    ASSERT_TRUE(scratch.HasTurn());
    const std::string keyPath = Testing::ScratchEventSource::KeyPath("Vantrel", source);

    // The registration is written directly, without opening a logger.
    ASSERT_TRUE(Logger::RegisterSource("Vantrel", source.c_str()));

    const std::string path = ExpectedMessageFile();
    ASSERT_FALSE(path.empty()) << "SHGetFolderPathA(CSIDL_PROGRAM_FILES)";
    // The expected REG_SZ bytes end with the terminating NUL that SetStringWithNul counts.
    std::vector<uint8_t> expectedText(path.begin(), path.end());
    expectedText.push_back(0);

    struct Row
    {
        const char* name;
        DWORD type;
        std::vector<uint8_t> data;
    };
    // DWORD values are compared as their four raw bytes in memory order.
    const DWORD typesSupported = 31;
    const DWORD categoryCount = 3;
    const Row rows[] = {
        {"EventMessageFile", REG_SZ, expectedText},
        {"TypesSupported", REG_DWORD,
         std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&typesSupported),
                              reinterpret_cast<const uint8_t*>(&typesSupported) + 4)},
        {"CategoryMessageFile", REG_SZ, expectedText},
        {"CategoryCount", REG_DWORD,
         std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&categoryCount),
                              reinterpret_cast<const uint8_t*>(&categoryCount) + 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DWORD type = 0;
        std::vector<uint8_t> data;
        ASSERT_TRUE(ReadValue(keyPath, row.name, type, data)) << "RegQueryValueExA";
        EXPECT_EQ(row.type, type);
        EXPECT_EQ(row.data, data);
    }
}

TEST(LoggerTest, EveryOpenRewritesTheRegistration)
{
    RecordedEventLog events;
    const ScratchLogSource names;
    ASSERT_TRUE(names.scratch.HasTurn());
    const std::string keyPath = Testing::ScratchEventSource::KeyPath(names.log, names.source);

    {
        // The first logger registers the source and is destroyed at the closing brace, which
        // leaves the registration in place.
        Logger first(names.log.c_str(), names.source.c_str());
        ASSERT_TRUE(first.IsOpen());
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE, &key));
    const DWORD zero = 0;
    // Overwriting TypesSupported with 0 makes the second open's rewrite visible.
    RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
    RegCloseKey(key);

    Logger second(names.log.c_str(), names.source.c_str());
    ASSERT_TRUE(second.IsOpen());
    DWORD type = 0;
    std::vector<uint8_t> data;
    ASSERT_TRUE(ReadValue(keyPath, "TypesSupported", type, data));
    ASSERT_EQ(4u, data.size());
    // Reading 31 again shows the second constructor rewrote the value; two registration calls show
    // both loggers opened.
    EXPECT_EQ(31u, *reinterpret_cast<const DWORD*>(data.data()));
    EXPECT_EQ(2u, events.RegisterCalls());
}

TEST(LoggerTest, InsertionStringsFollowTheNumberAndTheText)
{
    RecordedEventLog events;
    const ScratchLogSource names;
    ASSERT_TRUE(names.scratch.HasTurn());
    Logger logger(names.log.c_str(), names.source.c_str());
    ASSERT_TRUE(logger.IsOpen());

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
    // All rows run against one open logger, so entries pile up and each row checks the entry at
    // its own index.
    const Row rows[] = {
        {"no number", 4, 0, 0xC0020100, L"started", 0xFFFFFFFF, {L"started"}},
        {"1603", 1, 2, 0xC0020101, L"install failed", 1603, {L"1603", L"install failed"}},
        {"zero", 2, 1, 0xC0020102, L"x", 0, {L"0", L"x"}},
        {"nine digits", 4, 0, 0xC0020100, L"y", 999999999, {L"999999999", L"y"}},
        {"ten digits", 4, 0, 0xC0020100, L"y", 1000000000, {L"1000000000", L"y"}},
        {"largest number", 4, 3, 0xC0020100, L"z", 4294967294u, {L"4294967294", L"z"}},
        {"empty text with a number", 1, 0, 0xC0020101, L"", 1603, {}},
        {"null text with a number", 1, 0, 0xC0020101, nullptr, 1603, {}},
        {"null text without a number", 1, 0, 0xC0020101, nullptr, 0xFFFFFFFF, {}},
    };
    size_t index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Write still succeeds when it passes no strings.
        ASSERT_TRUE(logger.Write(row.type, row.category, row.eventId, row.text, row.number));
        std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
        ASSERT_EQ(index + 1, entries.size());
        const Testing::EventLogRecorder::Entry& entry = entries[index++];
        EXPECT_EQ(names.source, entry.source);
        EXPECT_EQ(row.type, entry.type);
        EXPECT_EQ(row.category, entry.category);
        EXPECT_EQ(row.eventId, entry.eventId);
        EXPECT_EQ(row.strings, entry.strings);
    }
}

TEST(LoggerTest, RefusedSourceNamesNeverOpenNorReachTheRegistry)
{
    RecordedEventLog events;
    const std::string log = ScratchName("VantrelTestLog");
    Testing::ScratchEventSource scratch(log, "");
    ASSERT_TRUE(scratch.HasTurn());
    scratch.AlsoRemove("a");

    struct Row
    {
        const char* label;
        std::string source;
    };
    const Row rows[] = {
        {"empty", ""},
        {"backslash", "a\\b"},
        {"leading backslash", "\\x"},
        {"tab", "a\tb"},
        {"control character", std::string("a\x01", 2)},
        {"line feed", "a\nb"},
        {"delete", "a\x7f"},
    };
    // Each row checks the constructor, Write and a direct RegisterSource, and all three must fail.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Logger logger(log.c_str(), row.source.c_str());
        EXPECT_FALSE(logger.IsOpen());
        EXPECT_FALSE(logger.Write(1, 0, 0xC0020101, L"text", 5));
        EXPECT_FALSE(Logger::RegisterSource(log.c_str(), row.source.c_str()));
    }
    // Across every row there is no registration call and no report call.
    EXPECT_EQ(0u, events.RegisterCalls());
    EXPECT_EQ(0u, events.ReportCalls());
    // Neither "a", the part before the backslash, nor a nested "a\b" key exists, so the refused
    // names created no key.
    EXPECT_FALSE(Testing::ScratchEventSource::KeyExists(Testing::ScratchEventSource::KeyPath(log, "a")));
    EXPECT_FALSE(Testing::ScratchEventSource::KeyExists(Testing::ScratchEventSource::KeyPath(log, "a\\b")));
}

TEST(LoggerTest, EmptyLogNameNeverOpens)
{
    RecordedEventLog events;
    // An empty log name makes the constructor skip Open, and Open(log, source) refuses it before
    // any registry or event-log call.
    Logger logger("", "Source");
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_FALSE(logger.Open("", "Source"));
    EXPECT_FALSE(logger.Write(4, 0, 0xC0020100, L"text", 0xFFFFFFFF));
    EXPECT_EQ(0u, events.RegisterCalls());
    EXPECT_EQ(0u, events.ReportCalls());
}

TEST(LoggerTest, FailingReportGivesFalse)
{
    RecordedEventLog events;
    const ScratchLogSource names;
    ASSERT_TRUE(names.scratch.HasTurn());
    Logger logger(names.log.c_str(), names.source.c_str());
    ASSERT_TRUE(logger.IsOpen());

    // Only reporting fails and the handle stays open, so the next write succeeds once failures are
    // turned off.
    events.FailReports(true);
    EXPECT_FALSE(logger.Write(4, 0, 0xC0020100, L"text", 0xFFFFFFFF));
    // The failed write still reached reportEvent exactly once.
    EXPECT_EQ(1u, events.ReportCalls());
    events.FailReports(false);
    EXPECT_TRUE(logger.Write(4, 0, 0xC0020100, L"text", 0xFFFFFFFF));
}

TEST(LoggerTest, FailingRegistrationLeavesTheLoggerClosed)
{
    RecordedEventLog events;
    const ScratchLogSource names;
    ASSERT_TRUE(names.scratch.HasTurn());
    // With source registration failing, the constructor leaves the logger closed and Write never
    // reaches reportEvent.
    events.FailRegistrations(true);

    Logger logger(names.log.c_str(), names.source.c_str());
    EXPECT_FALSE(logger.IsOpen());
    EXPECT_FALSE(logger.Write(4, 0, 0xC0020100, L"text", 0xFFFFFFFF));
    EXPECT_EQ(0u, events.ReportCalls());
}

TEST(LoggerTest, CloseAndDestructionDeregisterTheSource)
{
    RecordedEventLog events;
    const ScratchLogSource names;
    ASSERT_TRUE(names.scratch.HasTurn());
    {
        Logger logger(names.log.c_str(), names.source.c_str());
        ASSERT_TRUE(logger.IsOpen());
        // OpenHandles counts handles that were registered and not yet deregistered.
        EXPECT_EQ(1, events.OpenHandles());
        logger.Close();
        EXPECT_FALSE(logger.IsOpen());
        EXPECT_EQ(0, events.OpenHandles());
        EXPECT_FALSE(logger.Write(4, 0, 0xC0020100, L"text", 0xFFFFFFFF));

        // The setters only store names; Open() then registers and opens again with them.
        logger.SetLogName(names.log.c_str());
        logger.SetSourceName(names.source.c_str());
        ASSERT_TRUE(logger.Open());
        EXPECT_EQ(1, events.OpenHandles());
    }
    // Destroying the reopened logger deregistered its handle.
    EXPECT_EQ(0, events.OpenHandles());
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
