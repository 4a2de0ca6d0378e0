/*
 * Checks that the event stays signalled through repeated zero and timed waits until Reset, and
 * that a single Set releases two waiting threads at once.
 */
#include "core/ManualResetEvent.h"

#include <gtest/gtest.h>

#include "testing/WaitingThread.h"

using Testing::WaitingThread;

TEST(ManualResetEventTest, StaysSignalledUntilReset)
{
    Core::ManualResetEvent event(true);
    EXPECT_TRUE(event.WaitOne(0));
    EXPECT_TRUE(event.WaitOne(0));
    EXPECT_TRUE(event.WaitOne(100));
    ASSERT_TRUE(event.Reset());
    EXPECT_FALSE(event.WaitOne(0));
    ASSERT_TRUE(event.Set());
    EXPECT_TRUE(event.WaitOne());
    EXPECT_TRUE(event.WaitOne(0));
}

TEST(ManualResetEventTest, OneSetReleasesEveryWaiter)
{
    Core::ManualResetEvent event(false);
    WaitingThread first(event);
    WaitingThread second(event);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    // One Set, with no Reset in between, must let both waiters through.
    event.Set();
    EXPECT_TRUE(first.Released().WaitOne(10000));
    EXPECT_TRUE(second.Released().WaitOne(10000));
}
