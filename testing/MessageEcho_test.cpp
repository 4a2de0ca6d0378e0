/*
 * Runs MessageEcho on a pipe name unique to the process and test, with TextClient peers. It checks
 * that every message, of any size, gets the fixed reply, and that after Stop no new client gets in
 * while an already connected one is still served.
 */
#include "testing/MessageEcho.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/TextClient.h"

namespace Testing {
namespace {

// The process id keeps parallel test processes on different pipe names; the test name is widened
// one char at a time.
std::wstring EchoName(const char* test)
{
    return L"\\\\.\\pipe\\Vantrel Echo Test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(test, test + strlen(test));
}

TEST(MessageEchoTest, EveryMessageGetsTheReplyWhateverItsSize)
{
    MessageEcho echo(EchoName("EveryMessage"), "fixed reply");
    ASSERT_TRUE(echo.Start());
    TextClient first;
    TextClient second;
    ASSERT_TRUE(first.Connect(echo.Name(), 10000)) << first.LastError();
    ASSERT_TRUE(second.Connect(echo.Name(), 10000)) << second.LastError();
    EXPECT_EQ("fixed reply", first.Exchange("hello"));
    EXPECT_EQ("fixed reply", second.Exchange(""));
    // Longer than one read of the echo: still one message, one reply.
    EXPECT_EQ("fixed reply", first.Exchange(std::string(200000, 'm')));
    EXPECT_EQ("fixed reply", first.Exchange("again"));
    // One reply per message: after the last exchange nothing more is waiting.
    EXPECT_EQ("<NoAnswer>", first.Read(200));
}

TEST(MessageEchoTest, StopTakesNoFurtherClientAndLetsConnectionsFinish)
{
    MessageEcho echo(EchoName("Stop"), "ok");
    ASSERT_TRUE(echo.Start());
    // A second Start fails while the acceptor thread exists.
    EXPECT_FALSE(echo.Start());
    TextClient before;
    ASSERT_TRUE(before.Connect(echo.Name(), 10000)) << before.LastError();
    echo.Stop();

    EXPECT_EQ("ok", before.Exchange("still served"));
    // The one instance left is the connected one: busy, and no other comes.
    HANDLE after =
        CreateFileW(echo.Name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const DWORD error = GetLastError();
    EXPECT_EQ(INVALID_HANDLE_VALUE, after);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), error);
    if (after != INVALID_HANDLE_VALUE)
        CloseHandle(after);
    // No instance frees up within 300 ms, which shows the accept loop made no new instance after
    // Stop.
    EXPECT_FALSE(WaitNamedPipeW(echo.Name().c_str(), 300));
}

}  // namespace
}  // namespace Testing
