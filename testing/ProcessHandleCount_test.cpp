/*
 * Checks ProcessHandleCount against handles the test makes itself. Fifty events must raise the
 * total by about fifty, and closing them must bring it back. One extra thread handle must raise
 * both the total and the thread count by exactly one.
 */
#include "testing/ProcessHandleCount.h"

#include "core/win32/Windows.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

using Testing::HandleCount;
using Testing::ProcessHandleCount;

TEST(ProcessHandleCountTest, FollowsHandlesOpenedAndClosed)
{
    long before = ProcessHandleCount().all;
    ASSERT_GT(before, 0) << "no handle found";
    std::vector<HANDLE> events;
    for (int i = 0; i < 50; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, event) << "CreateEventW " << GetLastError();
        events.push_back(event);
    }
    // Pool threads of the test program may open or close a handle or two meanwhile.
    long opened = ProcessHandleCount().all;
    // Allows five handles either way around the fifty made.
    EXPECT_GE(opened - before, 45L);
    EXPECT_LE(opened - before, 55L);
    for (HANDLE event : events)
        CloseHandle(event);
    // Closing all the events must bring the count back to within five of the start.
    EXPECT_LE(ProcessHandleCount().all - before, 5L);
}

TEST(ProcessHandleCountTest, TellsHandlesToThreadsApart)
{
    HandleCount withoutThread = ProcessHandleCount();
    // A new handle to the running thread: no thread is created, only a handle of thread type.
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
    ASSERT_NE(nullptr, thread) << "OpenThread " << GetLastError();
    HandleCount withThread = ProcessHandleCount();
    CloseHandle(thread);
    EXPECT_EQ(withoutThread.threads + 1, withThread.threads);
    EXPECT_EQ(withoutThread.all + 1, withThread.all);
}

}  // namespace
