#include "testing/WatchedRuns.h"

#include <gtest/gtest.h>

#include <string>

#include "core/win32/ScopedHandle.h"

namespace {

const SIZE_T MiB = 1024 * 1024;

// A manual-reset event of the test's own.
Core::Win32::ScopedHandle NewEvent()
{
    return Core::Win32::ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

}  // namespace

// Rows run one after another, each timed, and a row's cancel event is set that long after its
// own start.
TEST(WatchedRunsTest, RowsRunInTurnAndEachIsCancelledOnTime)
{
    volatile LONG running = 0;
    volatile LONG most = 0;
    Core::Win32::ScopedHandle cancel = NewEvent();
    ASSERT_TRUE(cancel.IsValid());
    DWORD waited = WAIT_FAILED;
    Testing::WatchedRuns runs;
    auto overlapping = [&]() {
        const LONG now = InterlockedIncrement(&running);
        if (now > most)
            InterlockedExchange(&most, now);
        Core::Win32::ScopedHandle never = NewEvent();
        WaitForSingleObject(never.Get(), 200);
        InterlockedDecrement(&running);
    };
    runs.Add(overlapping);
    runs.Add(overlapping);
    runs.Add([&]() { waited = WaitForSingleObject(cancel.Get(), 10000); }, cancel.Get(), 300);
    runs.Run(30000);
    EXPECT_EQ(1, most) << "rows ran at once";
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(runs.Ended(i)) << i;
    }
    EXPECT_GE(runs.Took(0), 150u);
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited) << "the cancel event was not set";
    EXPECT_GE(runs.Took(2), 300u);
    EXPECT_LT(runs.Took(2), 10000u);
}

// Memory committed while a row runs shows in the peak, memory a row leaves behind in the peak
// after, and the bound check says which went over.
TEST(WatchedRunsTest, MemoryIsSampledWhileRowsRunAndAfter)
{
    void* left = nullptr;
    Testing::WatchedRuns runs;
    runs.Add([]() {
        void* block = VirtualAlloc(nullptr, 48 * MiB, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        Core::Win32::ScopedHandle never = NewEvent();
        WaitForSingleObject(never.Get(), 4 * Testing::WatchedRuns::SampleInterval);
        VirtualFree(block, 0, MEM_RELEASE);
    });
    runs.Add([&left]() { left = VirtualAlloc(nullptr, 24 * MiB, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); });
    runs.Run(30000, 2 * Testing::WatchedRuns::SampleInterval);
    ASSERT_NE(nullptr, left);
    VirtualFree(left, 0, MEM_RELEASE);
    EXPECT_GE(runs.Peak(), runs.Baseline() + 48 * MiB);
    EXPECT_GE(runs.PeakAfter(), runs.Baseline() + 24 * MiB);
    EXPECT_LT(runs.PeakAfter(), runs.Baseline() + 48 * MiB);
    EXPECT_TRUE(runs.MemoryStayedWithin(64 * MiB));
    const ::testing::AssertionResult over = runs.MemoryStayedWithin(32 * MiB);
    EXPECT_FALSE(over);
    EXPECT_NE(std::string::npos, std::string(over.message()).find("peak +")) << over.message();
}

// A row still running at the limit is left running, and no later row starts.
TEST(WatchedRunsTest, ARowPastTheLimitStopsTheRun)
{
    Core::Win32::ScopedHandle release = NewEvent();
    ASSERT_TRUE(release.IsValid());
    bool laterRan = false;
    {
        Testing::WatchedRuns runs;
        runs.Add([&release]() { WaitForSingleObject(release.Get(), 30000); });
        runs.Add([&laterRan]() { laterRan = true; });
        runs.Run(300);
        EXPECT_FALSE(runs.Ended(0));
        EXPECT_FALSE(runs.Ended(1));
        EXPECT_GE(runs.Took(0), 300u);
        SetEvent(release.Get());
    }
    EXPECT_FALSE(laterRan);
}
