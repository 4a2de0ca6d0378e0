/*
 * Tests UpdaterTrace alone and plugged in as the client's trace sink. The first two tests cover
 * the default path and the guarantee that null, empty or zero-length input creates no file and
 * leaves the last error value as it was. The third runs a real register and one log entry against
 * a coordinator double over a named pipe. It then reads the trace file back and checks it exchange
 * by exchange, with exact offsets.
 */
#include "updater/UpdaterTrace.h"

#include <gtest/gtest.h>

#include <string>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ClientTrace.h"
#include "testing/ClientTestSupport.h"
#include "testing/CoordinatorDouble.h"
#include "testing/FileBytes.h"
#include "testing/HexBytes.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::UpdaterTrace;

namespace {

// True for any file or folder the attributes call can see, so a missing file reads as false.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Plugs a sink into the client's trace for one test.
class PluggedSink
{
public:
    // Keeps the sink that SetSink hands back and restores it in the destructor, so later tests do
    // not trace into this test's file.
    explicit PluggedSink(Tollbeck::ITraceSink* sink) : previous(Tollbeck::ClientTrace::SetSink(sink)) {}
    ~PluggedSink() { Tollbeck::ClientTrace::SetSink(previous); }
    PluggedSink(const PluggedSink&) = delete;
    PluggedSink& operator=(const PluggedSink&) = delete;

private:
    Tollbeck::ITraceSink* previous;
};

// The cast to unsigned char keeps toupper defined for bytes above 127; ToHex output is uppercased
// here to match the hex the trace writes.
std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

TEST(UpdaterTraceTest, DefaultFileIsTheUpdatersLog)
{
    EXPECT_STREQ("C:\\log\\updater.log", UpdaterTrace::DefaultPath);
}

TEST(UpdaterTraceTest, EmptyTextOpensNothingAndTheLastErrorIsKept)
{
    Testing::ScratchFolder folder("UpdaterTraceEmpty");
    const std::string path = folder.Child("updater.log");
    UpdaterTrace trace(path.c_str());
    // A distinct error value is set before each group of calls, so any call that touched it would
    // show.
    SetLastError(1234);
    trace.Trace("");
    trace.Trace(nullptr);
    trace.WriteTrace("x", 0);
    EXPECT_EQ(1234u, GetLastError());
    EXPECT_FALSE(Exists(path));
    SetLastError(4321);
    trace.Trace("line\r\n");
    EXPECT_EQ(4321u, GetLastError());
    EXPECT_EQ("line\r\n", Testing::ReadFileBytes(path));
}

TEST(UpdaterTraceTest, RegistrationAndALogEntryAreTracedExchangeByExchange)
{
    Testing::ScratchFolder folder("UpdaterTraceExchange");
    const std::string path = folder.Child("updater.log");
    UpdaterTrace trace(path.c_str());
    PluggedSink plugged(&trace);
    const std::wstring pipe = ClientTesting::PipeName();
    Testing::CoordinatorDouble coordinator(pipe);
    Tollbeck::Client client("Updater", pipe.c_str(), 15000);
    ASSERT_EQ(Tollbeck::ClientResult::Success, client.Register());
    Core::UnicodeString running;
    running = L"Running";
    ASSERT_EQ(Tollbeck::ClientResult::Success, client.LogInformation(running));

    std::vector<std::vector<uint8_t>> requests = coordinator.Requests();
    ASSERT_EQ(2u, requests.size());
    std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(1u, entries.size());
    // The register answer: status 2, flag 0; enciphered as the double sent it.
    const std::string registerAnswer = "554103001000000002000000"
                                       "00000000";
    // The 16 header digits, 14 digits for the 7 name bytes and 58 zeros give 88 hex digits, which
    // is 44 bytes, matching 2C in the header.
    const std::string registerRecord = "554102002C000000" +
                                       Upper(Testing::ToHex(reinterpret_cast<const uint8_t*>("Updater"), 7)) +
                                       std::string(58, '0');
    ASSERT_EQ(88u, registerRecord.size());
    const std::string text = Testing::ReadFileBytes(path);
    const std::string expectedStart =
        "Register()\r\nINFO: Sending " + registerRecord + "\r\nINFO: Receiving (Encrypted!) ";
    ASSERT_EQ(0u, text.find(expectedStart)) << text;
    const size_t afterCipher = text.find("\r\n", expectedStart.size());
    ASSERT_NE(std::string::npos, afterCipher) << text;
    // 64 hex digits of cipher are 32 bytes, the response length the next line reports.
    EXPECT_EQ(64u, afterCipher - expectedStart.size()) << text;
    const std::string registerEnd =
        "\r\nINFO: Receiving (Response Length=32)(Decrypted Length=16)" + registerAnswer + "\r\n";
    ASSERT_EQ(afterCipher, text.find(registerEnd, afterCipher)) << text;
    // The log entry follows: its plain record, the cipher of the 8-byte success answer.
    const std::string logStart =
        "INFO: Sending " + Upper(Testing::ToHex(entries[0].record)) + "\r\nINFO: Receiving (Encrypted!) ";
    // The log entry's lines must start right after the register's last line, with nothing traced
    // between them.
    EXPECT_EQ(afterCipher + registerEnd.size(), text.find(logStart)) << text;
    // A 16-byte response deciphers to the 8-byte answer, whose 16 hex digits are shown.
    EXPECT_NE(std::string::npos,
              text.find("INFO: Receiving (Response Length=16)(Decrypted Length=8)5541000008000000\r\n"))
        << text;
}
