/*
 * Checks the memory and thread-count helpers against changes the test makes itself. An 8 MiB
 * commit, then its release, must show in CommittedPrivateBytes. An 8 MiB block of the process heap
 * must show in HeapBytesInUse. A waiting thread must raise the thread count seen by process id,
 * and an unknown id must count no thread. WaitForSteadyThreadCounts must return true no sooner
 * than its quiet time, and false when the limit is shorter than that time.
 */
#include "testing/ProcessMemory.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"
#include "testing/ProcessThreadCount.h"
#include "testing/WaitingThread.h"

namespace Testing {
namespace {

const SIZE_T Block = 8 * 1024 * 1024;

TEST(ProcessMemoryTest, CommittedPrivateBytesFollowACommitAndItsRelease)
{
    const SIZE_T before = CommittedPrivateBytes(GetCurrentProcess());
    void* block = VirtualAlloc(nullptr, Block, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(nullptr, block) << GetLastError();
    const SIZE_T during = CommittedPrivateBytes(GetCurrentProcess());
    ASSERT_TRUE(VirtualFree(block, 0, MEM_RELEASE)) << GetLastError();
    const SIZE_T after = CommittedPrivateBytes(GetCurrentProcess());

    // Committing adds at least the 8 MiB.
    EXPECT_GE(during, before + Block);
    // Releasing must drop below during minus 4 MiB, leaving room for other threads' activity.
    EXPECT_LT(after, during - Block / 2);
}

TEST(ProcessMemoryTest, HeapBytesInUseFollowABlockOfTheProcessHeap)
{
    const SIZE_T before = HeapBytesInUse();
    void* block = HeapAlloc(GetProcessHeap(), 0, Block);
    ASSERT_NE(nullptr, block);
    const SIZE_T during = HeapBytesInUse();
    HeapFree(GetProcessHeap(), 0, block);

    EXPECT_GE(during, before + Block);
    EXPECT_LT(HeapBytesInUse(), during - Block / 2);
}

TEST(ProcessMemoryTest, ThreadCountOfAProcessByItsIdCountsAThreadMore)
{
    // Both overloads must agree for this process.
    EXPECT_EQ(ProcessThreadCount(), ProcessThreadCount(GetCurrentProcessId()));
    Core::ManualResetEvent release(false);
    const int before = ProcessThreadCount(GetCurrentProcessId());
    {
        WaitingThread waiter(release);
        ASSERT_TRUE(waiter.Started());
        // At least one more, since other threads may start meanwhile.
        EXPECT_GE(ProcessThreadCount(GetCurrentProcessId()), before + 1);
        release.Set();
        ASSERT_TRUE(waiter.Released().WaitOne(10000));
    }
    // No such process: no thread is its.
    EXPECT_EQ(0, ProcessThreadCount(0xFFFFFFF0));
}

TEST(ProcessMemoryTest, SteadyThreadCountsComeToRestAfterTheQuietTimeOrNotWithinAShorterLimit)
{
    const std::vector<DWORD> processes = {GetCurrentProcessId(), 0xFFFFFFF0};
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(WaitForSteadyThreadCounts(processes, 500, 30000));
    // True comes no earlier than the 500 ms quiet time.
    EXPECT_GE(GetTickCount64() - start, 500u);

    // A 5000 ms quiet time cannot be reached within a 300 ms limit.
    EXPECT_FALSE(WaitForSteadyThreadCounts(processes, 5000, 300));
}

}  // namespace
}  // namespace Testing
