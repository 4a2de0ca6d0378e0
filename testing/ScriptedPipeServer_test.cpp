/*
 * Checks ScriptedPipeServer from the client side. Each test builds a server on a pipe named after
 * the process and the test, and gives it a script that maps a request's index and bytes to a
 * PipeReply. It then drives the server through a message-mode client or a raw byte-mode handle.
 * The tests cover answers, disconnects, a silent server ended by its destructor, and replies split
 * into pieces, and they check the cipher helpers against a fixed key and IV. Every byte compared
 * goes through HexBytes and ToHex as hex text.
 */
#include "testing/ScriptedPipeServer.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/HexBytes.h"

namespace {

using Testing::HexBytes;
using Testing::PipeReply;
using Testing::ScriptedPipeServer;
using Testing::ToHex;

// Bound, in milliseconds, on how long a test waits for the server to log the requests it expects.
const DWORD Timeout = 15000;

const uint8_t Key[16] = {0x3f, 0x9a, 0x1c, 0x7e, 0x5b, 0x2d, 0x40, 0x86,
                         0xa1, 0xe3, 0xc5, 0xf7, 0x09, 0x2b, 0x4d, 0x6f};
const uint8_t Iv[16] = {0xc4, 0xe2, 0xa0, 0x86, 0x64, 0xf2, 0x1d, 0x3b,
                        0x5a, 0x7c, 0x9e, 0x0b, 0x1d, 0x3f, 0x5a, 0x71};

// Joining the process id and the running test's name gives each test, and each concurrent run of
// the suite, a pipe of its own; the narrow name is widened byte by byte, which holds for its ASCII
// characters.
std::wstring PipeName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("\\\\.\\pipe\\ScriptedPipeServerTest-") +
                       std::to_string(GetCurrentProcessId()) + "-" + info->name();
    return std::wstring(name.begin(), name.end());
}

// A synchronous message-mode client end.
class PlainClient
{
public:
    // With share mode 0 and OPEN_EXISTING the open fails, leaving an invalid handle, when no pipe
    // instance of that name is waiting; FILE_WRITE_ATTRIBUTES is the access
    // SetNamedPipeHandleState needs to change the read mode.
    explicit PlainClient(const std::wstring& name)
        : pipe(CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr))
    {
        if (pipe != INVALID_HANDLE_VALUE) {
            // Message read mode makes each ReadFile return exactly one of the server's messages.
            DWORD mode = PIPE_READMODE_MESSAGE;
            SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
        }
    }
    ~PlainClient()
    {
        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
    }
    bool IsOpen() const { return pipe != INVALID_HANDLE_VALUE; }
    // True only when the whole buffer went out in one write, which in message mode is one message.
    bool Send(const std::vector<uint8_t>& bytes)
    {
        DWORD written = 0;
        return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }
    // False when the read fails (the server dropped the connection).
    bool Receive(std::vector<uint8_t>& bytes)
    {
        // A message over 4096 bytes makes the message-mode read fail, so Receive answers false for
        // it as well.
        bytes.assign(4096, 0);
        DWORD read = 0;
        if (!ReadFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
            return false;
        // Shrinks to the message's length; a zero-length message leaves the vector empty.
        bytes.resize(read);
        return true;
    }

private:
    HANDLE pipe;
};

TEST(ScriptedPipeServerTest, AnswersEachRequestAsScripted)
{
    // The script echoes each request with its zero-based index appended, so "0102" as request 0
    // comes back as "010200" and "aa" as request 1 comes back as "aa01".
    ScriptedPipeServer server(PipeName(), [](size_t index, const std::vector<uint8_t>& request) {
        std::vector<uint8_t> answer(request);
        answer.push_back(static_cast<uint8_t>(index));
        return PipeReply::Answer(answer);
    });
    PlainClient client(PipeName());
    ASSERT_TRUE(client.IsOpen()) << GetLastError();
    std::vector<uint8_t> answer;
    ASSERT_TRUE(client.Send(HexBytes("0102")));
    ASSERT_TRUE(client.Receive(answer));
    EXPECT_EQ("010200", ToHex(answer));
    ASSERT_TRUE(client.Send(HexBytes("aa")));
    ASSERT_TRUE(client.Receive(answer));
    EXPECT_EQ("aa01", ToHex(answer));
    // Requests are logged on the server's side, so the test waits for both before reading the log.
    EXPECT_TRUE(server.WaitForRequests(2, Timeout));
    // Both exchanges used the one client, so the server counted a single connection.
    EXPECT_EQ(1u, server.ConnectionCount());
    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("0102", ToHex(requests[0]));
}

TEST(ScriptedPipeServerTest, DisconnectDropsTheClientAndTheNextOneIsServed)
{
    ScriptedPipeServer server(PipeName(), [](size_t index, const std::vector<uint8_t>&) {
        // Index 0 drops the first client, and the index keeps counting across connections, so the
        // second client's first request is index 1 and gets "77".
        return index == 0 ? PipeReply::Disconnect() : PipeReply::Answer(HexBytes("77"));
    });
    std::vector<uint8_t> answer;
    {
        PlainClient first(PipeName());
        ASSERT_TRUE(first.IsOpen()) << GetLastError();
        ASSERT_TRUE(first.Send(HexBytes("01")));
        // The server dropped the connection instead of answering, so the read fails.
        EXPECT_FALSE(first.Receive(answer));
    }
    // The block above closed first's handle before this second client connects; the count below
    // shows that the server took both.
    PlainClient second(PipeName());
    ASSERT_TRUE(second.IsOpen()) << GetLastError();
    ASSERT_TRUE(second.Send(HexBytes("02")));
    ASSERT_TRUE(second.Receive(answer));
    EXPECT_EQ("77", ToHex(answer));
    EXPECT_EQ(2u, server.ConnectionCount());
}

TEST(ScriptedPipeServerTest, SilentServerIsStoppedByItsDestructor)
{
    std::unique_ptr<ScriptedPipeServer> server(new ScriptedPipeServer(
        PipeName(), [](size_t, const std::vector<uint8_t>&) { return PipeReply::Silent(); }));
    PlainClient client(PipeName());
    ASSERT_TRUE(client.IsOpen()) << GetLastError();
    ASSERT_TRUE(client.Send(HexBytes("01")));
    // Waiting until the request is logged makes the server die while holding a request it will
    // never answer, rather than before the request arrived.
    ASSERT_TRUE(server->WaitForRequests(1, Timeout));
    // Destroying the server ends its side of the pipe, so the client's read below fails instead of
    // blocking.
    server.reset();
    std::vector<uint8_t> answer;
    EXPECT_FALSE(client.Receive(answer));
}

TEST(ScriptedPipeServerTest, PiecesReachAByteReadingClientOneReadAtATimeWithoutAnAnswerBuffer)
{
    ScriptedPipeServer server(
        PipeName(),
        [](size_t index, const std::vector<uint8_t>&) {
            // Request 0 is answered with two messages of 2 and 3 bytes, and request 1 with a
            // single byte.
            return index == 0 ? PipeReply::Pieces({HexBytes("0102"), HexBytes("030405")})
                              : PipeReply::Answer(HexBytes("06"));
        },
        0);
    // Left in byte read mode: one read would take whatever the pipe holds.
    HANDLE pipe = CreateFileW(PipeName().c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING,
                              0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe) << "CreateFileW " << GetLastError();
    std::vector<std::string> reads;
    for (const char* request : {"aa", "bb"}) {
        const std::vector<uint8_t> bytes = HexBytes(request);
        DWORD moved = 0;
        ASSERT_TRUE(WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &moved, nullptr));
        // Until the answer of this request is in: the second request's is one byte.
        size_t expected = reads.empty() ? 5 : 1;
        size_t got = 0;
        // Reads until this request's byte count has come; the check below expects each piece in a
        // read of its own, giving "0102" and "030405" for the first request and "06" for the
        // second.
        while (got < expected) {
            uint8_t buffer[64];
            // The 64-byte buffer is larger than any piece, so two pieces taken by one read would
            // show up as one joined string.
            ASSERT_TRUE(ReadFile(pipe, buffer, sizeof(buffer), &moved, nullptr)) << GetLastError();
            reads.push_back(ToHex(buffer, moved));
            got += moved;
        }
    }
    CloseHandle(pipe);
    EXPECT_EQ((std::vector<std::string>{"0102", "030405", "06"}), reads);
}

TEST(ScriptedPipeServerTest, CipherHelpersMatchAKnownAnswerAndCheckPadding)
{
    // openssl enc -aes-128-cbc with the same key and IV on the 16-byte register answer.
    std::vector<uint8_t> plain = HexBytes("5541030010000000 02000000 00000000");
    // The padded encipher turns the 16-byte plain text into 32 bytes, a whole extra block of
    // padding.
    std::vector<uint8_t> cipher = Testing::EncipherForPipe(plain, Key, Iv);
    EXPECT_EQ("c486f1e0b1b0fb1487774c3b6927635c7f3c94b0226b95eb2d0d640ad65e878c", ToHex(cipher));
    std::vector<uint8_t> back;
    // Deciphering checks and strips the padding, giving back the original 16 bytes.
    ASSERT_TRUE(Testing::DecipherFromPipe(cipher, Key, Iv, back));
    EXPECT_EQ(ToHex(plain), ToHex(back));
    // Without padding the same 16 bytes do not decipher as a padded message.
    std::vector<uint8_t> unpadded = Testing::EncipherBlocksForPipe(plain, Key, Iv);
    // Without padding the output is exactly as long as the input.
    EXPECT_EQ(16u, unpadded.size());
    EXPECT_FALSE(Testing::DecipherFromPipe(unpadded, Key, Iv, back));
    // A one-byte input is not a whole 16-byte block and is refused with std::invalid_argument.
    EXPECT_THROW(Testing::EncipherBlocksForPipe(HexBytes("01"), Key, Iv), std::invalid_argument);
}

}  // namespace
