/*
 * Runs the same three tests against both echo servers, MessageEcho and ThreadPoolEcho, through a
 * gtest typed suite. Each kind supplies its echo type and a pipe-name prefix, and the fixture
 * appends the process id and a word per test, so runs and tests never share a pipe. The tests
 * check that every message, of any size, gets the fixed reply. They also check that a client
 * leaving does not disturb another, and that after Stop the connected client is still served while
 * no new client can connect.
 */
#include "testing/PipeEcho.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "testing/MessageEcho.h"
#include "testing/TextClient.h"
#include "testing/ThreadPoolEcho.h"

namespace Testing {
namespace {

// Each echo with the pipe names of its tests.
struct BlockingKind
{
    typedef MessageEcho Echo;
    static const wchar_t* Prefix() { return L"\\\\.\\pipe\\Vantrel Echo Test-"; }
};

struct PoolKind
{
    typedef ThreadPoolEcho Echo;
    static const wchar_t* Prefix() { return L"\\\\.\\pipe\\Vantrel Pool Echo Test-"; }
};

template <typename Kind> class PipeEchoTest : public ::testing::Test
{
protected:
    static std::wstring EchoName(const char* test)
    {
        // The narrow test name is widened byte by byte, so only ASCII names come through
        // unchanged; e.g. process 1234 and "Stop" give "...Echo Test-1234-Stop".
        return Kind::Prefix() + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::wstring(test, test + strlen(test));
    }
};

struct KindNames
{
    template <typename Kind> static std::string GetName(int)
    {
        // Any kind other than BlockingKind is reported as "ThreadPoolEcho" in the test names.
        return std::is_same<Kind, BlockingKind>::value ? "MessageEcho" : "ThreadPoolEcho";
    }
};

typedef ::testing::Types<BlockingKind, PoolKind> Kinds;
TYPED_TEST_SUITE(PipeEchoTest, Kinds, KindNames);

TYPED_TEST(PipeEchoTest, EveryMessageGetsTheReplyWhateverItsSize)
{
    typename TypeParam::Echo echo(this->EchoName("EveryMessage"), "fixed reply");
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
    // Once each message has had its reply, a 200 ms read yields the NoAnswer marker: the echo
    // answers each message exactly once and sends nothing unasked.
    EXPECT_EQ("<NoAnswer>", first.Read(200));
    EXPECT_EQ("fixed reply", second.Exchange("still there"));
}

TYPED_TEST(PipeEchoTest, AClientThatLeavesEndsOnlyItsOwnConnection)
{
    typename TypeParam::Echo echo(this->EchoName("Leaves"), "ok");
    ASSERT_TRUE(echo.Start());
    TextClient staying;
    ASSERT_TRUE(staying.Connect(echo.Name(), 10000)) << staying.LastError();
    // Each leaving client is destroyed at the end of its iteration, closing its connection before
    // the next one connects.
    for (int i = 0; i < 5; ++i) {
        TextClient leaving;
        ASSERT_TRUE(leaving.Connect(echo.Name(), 10000)) << leaving.LastError();
        EXPECT_EQ("ok", leaving.Exchange("once"));
    }
    EXPECT_EQ("ok", staying.Exchange("still served"));
}

TYPED_TEST(PipeEchoTest, StopTakesNoFurtherClientAndLetsConnectionsFinish)
{
    typename TypeParam::Echo echo(this->EchoName("Stop"), "ok");
    ASSERT_TRUE(echo.Start());
    // A second Start on a running echo must fail.
    EXPECT_FALSE(echo.Start());
    TextClient before;
    ASSERT_TRUE(before.Connect(echo.Name(), 10000)) << before.LastError();
    echo.Stop();

    EXPECT_EQ("ok", before.Exchange("still served"));
    // The one instance left is the connected one: busy, and no other comes.
    HANDLE after = CreateFileW(echo.Name().c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    // The error is read at once, before any EXPECT macro can overwrite it.
    const DWORD error = GetLastError();
    EXPECT_EQ(INVALID_HANDLE_VALUE, after);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), error);
    if (after != INVALID_HANDLE_VALUE)
        CloseHandle(after);
    // Waiting 300 ms for a free instance fails: none is created after Stop.
    EXPECT_FALSE(WaitNamedPipeW(echo.Name().c_str(), 300));
}

}  // namespace
}  // namespace Testing
