/*
 * Checks EventLogLines against hand-written debug lines. One table drives Decode through each
 * escape form and each way a line is rejected. One file with duplicate, warning, error and
 * half-written lines checks what Read counts and which strings each query sees.
 */
#include "testing/EventLogLines.h"

#include "core/win32/Windows.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

namespace Testing {
namespace {

TEST(EventLogLinesTest, DecodeUndoesWineEscapes)
{
    struct Row
    {
        const char* label;
        const char* line;
        bool decoded;
        const wchar_t* text;
    };
    const Row rows[] = {
        {"plain text", "0123:trace:eventlog:ReportEventW L\"Running\"", true, L"Running"},
        {"line breaks", "01a8:err:eventlog:ReportEventW L\"a\\r\\nPackage=[C:\\\\x.msi]\"", true,
         L"a\r\nPackage=[C:\\x.msi]"},
        {"quote and tab", "0040:warn:eventlog:ReportEventW L\"say \\\"hi\\\"\\tthere\"", true,
         L"say \"hi\"\tthere"},
        {"a character beyond ASCII", "0040:trace:eventlog:ReportEventW L\"caf\\00e9\"", true, L"caf\u00e9"},
        {"an empty string", "0040:trace:eventlog:ReportEventW L\"\"", true, L""},
        {"cut off by Wine", "0040:trace:eventlog:ReportEventW L\"xxxxxxxx\"...", true, L"xxxxxxxx"},
        {"no closing quote", "0040:trace:eventlog:ReportEventW L\"cut", false, L""},
        {"a bad escape", "0040:trace:eventlog:ReportEventW L\"\\0g12\"", false, L""},
        {"another channel", "0040:trace:eventlog:ServiceMain starting Event Log Service", false, L""},
        {"another function", "0040:fixme:advapi:ReportEventW (0x1,0x0004): stub", false, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring text;
        EXPECT_EQ(row.decoded, EventLogLines::Decode(row.line, text));
        // Only the result is compared for rejected rows: Decode may leave partial text behind when
        // it returns false.
        if (row.decoded) {
            EXPECT_TRUE(text == row.text);
        }
    }
}

TEST(EventLogLinesTest, ReadCountsWholeLinesOfTheFileAsItIsNow)
{
    ScratchFolder folder("EventLogLinesRead");
    const std::string path = folder.Child("eventlog.log");
    // Seven lines: the first has no marker and the last no newline, which leaves five decoded. The
    // doubled "Running" counts twice.
    const std::string content =
        "00dc:trace:eventlog:ServiceMain starting Event Log Service\n"
        "01a8:trace:eventlog:ReportEventW L\"Running\"\n"
        "01a8:trace:eventlog:ReportEventW L\"Running\"\n"
        "01a8:warn:eventlog:ReportEventW L\"WinVerifyTrust failed with error "
        "0x00000003\\r\\nFile=[C:\\\\a.msi]\"\n"
        "01a8:err:eventlog:ReportEventW L\"The installer package ... signed.\\r\\nPackage=[C:\\\\a.msi]\"\n"
        "01d0:err:eventlog:ReportEventW L\"1000\"\n"
        "01d0:trace:eventlog:ReportEventW L\"half written";
    WriteFileBytes(path, content);

    EventLogLines lines;
    ASSERT_TRUE(lines.Read(path));
    EXPECT_EQ(5, lines.Lines());
    EXPECT_EQ(2, lines.Count(L"Running"));
    EXPECT_EQ(1, lines.Count(L"1000"));
    EXPECT_EQ(0, lines.Count(L"half written"));
    EXPECT_EQ(0, lines.Count(L"Stopped"));
    // File and Package share a value but are counted under separate keys.
    EXPECT_EQ(1, lines.CountBracketed(L"File", L"C:\\a.msi"));
    EXPECT_EQ(1, lines.CountBracketed(L"Package", L"C:\\a.msi"));
    EXPECT_EQ(0, lines.CountBracketed(L"Package", L"C:\\b.msi"));
    // Of the error entries only: the warning's string holds "a.msi" too.
    EXPECT_EQ(1, lines.CountErrorsHolding(L"a.msi"));
    EXPECT_EQ(1, lines.CountErrorsHolding(L"1000"));
    EXPECT_EQ(0, lines.CountErrorsHolding(L"Running"));

    // A missing file fails at CreateFileA, before any tally is cleared, so the earlier counts
    // remain.
    EXPECT_FALSE(lines.Read(folder.Child("missing.log")));
}

}  // namespace
}  // namespace Testing
