#include "testing/ProcessHandleCount.h"

#include "core/win32/Windows.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ProcessHandleCountTest, FollowsHandlesOpenedAndClosed)
{
    long before = Testing::ProcessHandleCount();
    ASSERT_GT(before, 0);
    std::vector<HANDLE> events;
    for (int i = 0; i < 50; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(nullptr, event) << "CreateEventW " << GetLastError();
        events.push_back(event);
    }
    // Other threads of the test program may open or close a handle or two meanwhile.
    long opened = Testing::ProcessHandleCount();
    EXPECT_GE(opened - before, 45L);
    EXPECT_LE(opened - before, 55L);
    for (HANDLE event : events)
        CloseHandle(event);
    long closed = Testing::ProcessHandleCount();
    EXPECT_LE(closed - before, 5L);
}

}  // namespace
