/*
 * Checks that a successful wait resets the auto-reset event, and that each Set releases only one
 * of two waiting threads.
 */
#include "core/AutoResetEvent.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"
#include "testing/WaitingThread.h"

using Testing::WaitingThread;

TEST(AutoResetEventTest, SuccessfulWaitResetsIt)
{
    Core::AutoResetEvent event(true);
    // An initial state of true lets the first zero-timeout wait succeed and reset the event, so
    // the next one fails.
    EXPECT_TRUE(event.WaitOne(0));
    EXPECT_FALSE(event.WaitOne(0));
    event.Set();
    EXPECT_TRUE(event.WaitOne(100));
    EXPECT_FALSE(event.WaitOne(0));
}

TEST(AutoResetEventTest, OneSetReleasesOneWaiter)
{
    Core::AutoResetEvent event(false);
    WaitingThread first(event);
    WaitingThread second(event);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());

    event.Set();
    HANDLE released[2] = {first.Released().Handle(), second.Released().Handle()};
    // Waits for whichever waiter was released first. The other must then stay blocked for 200 ms
    // until a second Set releases it.
    DWORD one = WaitForMultipleObjects(2, released, FALSE, 10000);
    ASSERT_TRUE(one == WAIT_OBJECT_0 || one == WAIT_OBJECT_0 + 1) << one;
    Core::ManualResetEvent& other = one == WAIT_OBJECT_0 ? second.Released() : first.Released();
    EXPECT_FALSE(other.WaitOne(200)) << "one set released both waiters";

    event.Set();
    EXPECT_TRUE(other.WaitOne(10000));
}
