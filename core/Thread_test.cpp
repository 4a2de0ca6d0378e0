#include "core/Thread.h"

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"

namespace {

// A thread whose Run either waits for the quit event (cooperative) or for an event nobody
// sets (stubborn). It tells the test when it runs and hands over a handle to itself, so the
// exit code can be read after Stop closed the object's own handle.
class TestThread : public Core::Thread
{
public:
    TestThread(bool cooperative, int32_t joinTimeout)
        : Core::Thread(joinTimeout), cooperative(cooperative), self(nullptr)
    {
    }
    ~TestThread() override
    {
        Stop(true);
        if (self != nullptr)
            CloseHandle(self);
    }

    DWORD ExitCode() const
    {
        DWORD code = 0xDEAD;
        if (self == nullptr || !GetExitCodeThread(self, &code))
            return 0xDEAD;
        return code;
    }

    // Waits up to ms for the thread to end.
    bool WaitForEnd(DWORD ms) const
    {
        return self != nullptr && WaitForSingleObject(self, ms) == WAIT_OBJECT_0;
    }

    Core::ManualResetEvent started{false};
    Core::ManualResetEvent neverSet{false};
    // How often the owner was told of a terminate, and whether the thread had ended by then.
    int terminations = 0;
    bool endedWhenTold = false;

protected:
    void OnTerminated_() override
    {
        ++terminations;
        endedWhenTold = WaitForEnd(0);
    }

    uint32_t Run() override
    {
        if (self == nullptr)
            self = OpenThread(SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, GetCurrentThreadId());
        started.Set();
        if (cooperative)
            return WaitForSingleObject(QuitEvent(), 10000) == WAIT_OBJECT_0 ? 7 : 8;
        neverSet.WaitOne(60000);
        return 9;
    }

private:
    const bool cooperative;
    HANDLE volatile self;
};

}  // namespace

TEST(ThreadTest, SecondStartWhileRunningGivesZero)
{
    TestThread thread(true, 5000);
    ASSERT_EQ(1, thread.Start());
    ASSERT_TRUE(thread.started.WaitOne(10000));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(0, thread.Start());
    EXPECT_EQ(1, thread.Stop(true));
}

TEST(ThreadTest, StopWithWaitJoinsACooperativeRun)
{
    TestThread thread(true, 20000);
    ASSERT_EQ(1, thread.Start());
    ASSERT_TRUE(thread.started.WaitOne(10000));
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(1, thread.Stop(true));
    // Joined, not terminated: well within the join time-out, with Run's own result.
    EXPECT_LT(GetTickCount64() - before, 15000u);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(7u, thread.ExitCode());
}

TEST(ThreadTest, OnlyARunIgnoringTheQuitEventIsTerminatedAndTheOwnerIsTold)
{
    const struct
    {
        const char* label;
        bool cooperative;
        DWORD exitCode;
        int terminations;
    } rows[] = {
        {"ends at the quit event", true, 7, 0},
        {"ignores the quit event", false, Core::Thread::TerminatedExitCode, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TestThread thread(row.cooperative, 100);
        ASSERT_EQ(1, thread.Start());
        ASSERT_TRUE(thread.started.WaitOne(10000));
        EXPECT_EQ(1, thread.Stop(true));
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(row.exitCode, thread.ExitCode());
        EXPECT_EQ(row.terminations, thread.terminations);
        // Told once the thread is gone, and only once: a second Stop has nothing to do.
        EXPECT_EQ(row.terminations == 1, thread.endedWhenTold);
        EXPECT_EQ(1, thread.Stop(true));
        EXPECT_EQ(row.terminations, thread.terminations);
    }
}

TEST(ThreadTest, StopWithoutWaitOnlySignalsAndAStartAfterTheEndRunsAgain)
{
    TestThread thread(true, 5000);
    EXPECT_EQ(1, thread.Stop(true));  // never started: nothing to do
    EXPECT_FALSE(thread.IsRunning());
    ASSERT_EQ(1, thread.Start());
    ASSERT_TRUE(thread.started.WaitOne(10000));
    EXPECT_EQ(1, thread.Stop(false));
    // The quit event ends Run on its own; the thread is then no longer running.
    ASSERT_TRUE(thread.WaitForEnd(10000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(7u, thread.ExitCode());
    // Start resets the quit event: the new Run waits for the next Stop.
    thread.started.Reset();
    ASSERT_EQ(1, thread.Start());
    ASSERT_TRUE(thread.started.WaitOne(10000));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(1, thread.Stop(true));
    EXPECT_FALSE(thread.IsRunning());
}
