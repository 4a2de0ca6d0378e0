// The probe's text steps, run as a second process against a plain-text echo pipe.

#include "core/win32/Windows.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/ChildProcess.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/TextPipeServer.h"

namespace {

using Testing::TextServerSettings;

const char* CurrentTest()
{
    // Gives each test a scratch folder named after itself, so files from different tests do not
    // collide.
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

std::string Narrow(const std::wstring& text)
{
    // Each wide unit is cut to one char, which keeps ASCII pipe names as they are.
    return std::string(text.begin(), text.end());
}

// Runs the probe against pipe with the steps; output := what it printed, "\r\n" made "\n".
int Probe(const std::wstring& pipe, const std::string& steps, std::string& output)
{
    std::string printed;
    // The pipe name is quoted because it is passed on one command line with the steps; the probe
    // gets at most 60 s.
    const int status = Testing::ChildProcess::Run(Testing::ChildProcess::BesideThisProgram("pipeprobe.exe"),
                                                  "\"" + Narrow(pipe) + "\" " + steps, printed, 60000);
    output.clear();
    for (size_t i = 0; i < printed.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped, so "ANSWER x\r\n" becomes "ANSWER x\n".
        // Answer bytes cannot be mistaken for line ends here, because readtext prints a CR as the
        // two characters backslash and r.
        if (!(printed[i] == '\r' && i + 1 < printed.size() && printed[i + 1] == '\n'))
            output += printed[i];
    }
    return status;
}

// A text server whose requests may be as long as a large mail.
TextServerSettings LargeRequests()
{
    TextServerSettings settings;
    // A 1 MiB request limit lets the 40 KiB file below arrive as a single request.
    settings.requestLimit = 1 << 20;
    return settings;
}

TEST(PipeProbeTest, TextStepsSendTheirBytesAndReadTextShowsTheAnswerOnOneLine)
{
    Testing::TextServerForTest pipe(LargeRequests());
    ASSERT_TRUE(pipe.server.Start());
    struct Row
    {
        const char* label;
        const char* step;
        const char* expected;  // the readtext line that follows
    };
    // Expected lines are in the probe's escaped form after the server's "ECHO " prefix: "\xC3"
    // comes back as "\xc3" because the probe prints hex in lower case, and "\x41" comes back as
    // "A" because printable bytes are shown as they are.
    const Row rows[] = {
        {"plain", "text:hello", "ANSWER ECHO hello\n"},
        {"line breaks", "text:Result\\r\\n0x1", "ANSWER ECHO Result\\r\\n0x1\n"},
        {"tab and backslash", "text:a\\tb\\\\c", "ANSWER ECHO a\\tb\\\\c\n"},
        {"escaped bytes", "text:\\x01\\x7f\\xC3\\x41", "ANSWER ECHO \\x01\\x7f\\xc3A\n"},
        {"empty", "text:", "ANSWER ECHO \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string output;
        EXPECT_EQ(0, Probe(pipe.name, std::string(row.step) + " readtext", output)) << output;
        EXPECT_EQ(row.expected, output);
    }
}

TEST(PipeProbeTest, FileStepSendsAWholeLargeFileAsOneMessage)
{
    Testing::TextServerForTest pipe(LargeRequests());
    ASSERT_TRUE(pipe.server.Start());
    Testing::ScratchFolder folder(CurrentTest());
    // 40 KiB of lines: more than one read of the server and of the probe's first chunk.
    std::string content;
    std::string escaped;
    // The loop stops once content reaches 40 KiB. Escaped mirrors it, with each CRLF written as
    // the four characters that readtext prints.
    for (int line = 0; content.size() < 40 * 1024; ++line) {
        const std::string text = "line " + std::to_string(line) + " of the large mail";
        content += text + "\r\n";
        escaped += text + "\\r\\n";
    }
    const std::string path = folder.Child("large mail.eml");
    Testing::WriteFileBytes(path, content);

    std::string output;
    EXPECT_EQ(0,
              Probe(pipe.name, "--timeout=10000 \"file:" + path + "\" readtext text:next readtext", output));
    EXPECT_EQ("ANSWER ECHO " + escaped + "\nANSWER ECHO next\n", output);
    // One logged request of exactly content.size() bytes shows the whole file went as one message.
    EXPECT_EQ(1u, pipe.log.Count("request " + std::to_string(content.size()) + " bytes")) << pipe.log.Text();

    // An empty file is an empty message.
    const std::string empty = folder.Child("empty.eml");
    Testing::WriteFileBytes(empty, "");
    EXPECT_EQ(0, Probe(pipe.name, "\"file:" + empty + "\" readtext", output));
    EXPECT_EQ("ANSWER ECHO \n", output);
}

TEST(PipeProbeTest, ReadTextTellsSilenceAndAClosedConnection)
{
    Testing::TextServerForTest pipe(LargeRequests());
    ASSERT_TRUE(pipe.server.Start());
    std::string output;
    // Nothing was sent, so nothing comes; "stop" makes the server end the connection.
    EXPECT_EQ(0, Probe(pipe.name, "--timeout=300 readtext text:stop readtext", output));
    EXPECT_EQ("NO ANSWER\nCLOSED\n", output);
}

TEST(PipeProbeTest, BadStepsAndUnreadableFilesEndTheProbe)
{
    Testing::TextServerForTest pipe(LargeRequests());
    ASSERT_TRUE(pipe.server.Start());
    Testing::ScratchFolder folder(CurrentTest());
    struct Row
    {
        const char* label;
        std::string steps;
        int status;
        std::string output;
    };
    // Each bad escape makes the probe print BAD and exit with 1 before its readtext runs. The
    // missing file gives CANNOT READ and exit 4.
    const Row rows[] = {
        {"unknown escape", "text:a\\qb readtext", 1, "BAD text:a\\qb\n"},
        {"short hex escape", "text:\\x4 readtext", 1, "BAD text:\\x4\n"},
        {"not hex", "text:\\xZZ readtext", 1, "BAD text:\\xZZ\n"},
        {"missing file", "\"file:" + folder.Child("none.eml") + "\" readtext", 4,
         "CANNOT READ " + folder.Child("none.eml") + "\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string output;
        EXPECT_EQ(row.status, Probe(pipe.name, row.steps, output)) << output;
        EXPECT_EQ(row.output, output);
    }
    // Nothing reached the server.
    for (const std::string& line : pipe.log.Lines())
        EXPECT_NE(0u, line.find("request ")) << pipe.log.Text();
}

}  // namespace
