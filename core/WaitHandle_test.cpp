/*
 * Checks that WaitHandle only borrows its handle: the event outlives the wrapper's destruction,
 * and a default-made wrapper holds null.
 */
#include "core/WaitHandle.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

TEST(WaitHandleTest, DestructorLeavesTheHandleOpen)
{
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(nullptr, event) << "CreateEventW: " << GetLastError();
    {
        Core::WaitHandle borrowed(event);
        EXPECT_EQ(event, borrowed.Handle());
    }
    // GetHandleInformation succeeding shows the handle still exists.
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(event, &flags));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    CloseHandle(event);
}

TEST(WaitHandleTest, DefaultHoldsNoHandle)
{
    Core::WaitHandle empty;
    EXPECT_EQ(nullptr, empty.Handle());
}
