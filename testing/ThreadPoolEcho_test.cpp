/*
 * Exercises ThreadPoolEcho through TextClient connections. The tests check that every message gets
 * the one fixed reply whatever its size, that a client leaving ends only its own connection, and
 * that Stop takes no new client but keeps serving one already connected. Each test starts its own
 * echo under its own pipe name.
 */
#include "testing/ThreadPoolEcho.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/TextClient.h"

namespace Testing {
namespace {

// The process id and test tag keep names apart across tests and concurrent runs; the tag is
// widened char by char, so it must be ASCII.
std::wstring EchoName(const char* test)
{
    return L"\\\\.\\pipe\\Vantrel Pool Echo Test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::wstring(test, test + strlen(test));
}

TEST(ThreadPoolEchoTest, EveryMessageGetsTheReplyWhateverItsSize)
{
    ThreadPoolEcho echo(EchoName("EveryMessage"), "fixed reply");
    ASSERT_TRUE(echo.Start());
    TextClient first;
    TextClient second;
    ASSERT_TRUE(first.Connect(echo.Name(), 10000)) << first.LastError();
    ASSERT_TRUE(second.Connect(echo.Name(), 10000)) << second.LastError();
    EXPECT_EQ("fixed reply", first.Exchange("hello"));
    EXPECT_EQ("fixed reply", second.Exchange("x"));
    // Longer than one read of the echo: still one message, one reply.
    EXPECT_EQ("fixed reply", first.Exchange(std::string(200000, 'm')));
    EXPECT_EQ("fixed reply", first.Exchange("again"));
    // A 200-ms read finds nothing: the 200000-byte message, read in several parts, got one reply,
    // not one per part.
    EXPECT_EQ("<NoAnswer>", first.Read(200));
    EXPECT_EQ("fixed reply", second.Exchange("still there"));
}

TEST(ThreadPoolEchoTest, AClientThatLeavesEndsOnlyItsOwnConnection)
{
    ThreadPoolEcho echo(EchoName("Leaves"), "ok");
    ASSERT_TRUE(echo.Start());
    TextClient staying;
    ASSERT_TRUE(staying.Connect(echo.Name(), 10000)) << staying.LastError();
    for (int i = 0; i < 5; ++i) {
        TextClient leaving;
        ASSERT_TRUE(leaving.Connect(echo.Name(), 10000)) << leaving.LastError();
        EXPECT_EQ("ok", leaving.Exchange("once"));
    }
    EXPECT_EQ("ok", staying.Exchange("still served"));
}

TEST(ThreadPoolEchoTest, StopTakesNoFurtherClientAndLetsConnectionsFinish)
{
    ThreadPoolEcho echo(EchoName("Stop"), "ok");
    ASSERT_TRUE(echo.Start());
    // A second Start on a running echo is refused.
    EXPECT_FALSE(echo.Start());
    TextClient before;
    ASSERT_TRUE(before.Connect(echo.Name(), 10000)) << before.LastError();
    echo.Stop();

    EXPECT_EQ("ok", before.Exchange("still served"));
    // After Stop, no pipe instance waits for a client within 300 ms.
    EXPECT_FALSE(WaitNamedPipeW(echo.Name().c_str(), 300));
}

}  // namespace
}  // namespace Testing
