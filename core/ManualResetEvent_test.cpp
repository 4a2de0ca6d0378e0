#include "core/ManualResetEvent.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

namespace {

struct WaiterContext
{
    Core::ManualResetEvent* event;
    Core::ManualResetEvent released{false};
};

DWORD WINAPI WaitThenReport(void* parameter)
{
    auto* context = static_cast<WaiterContext*>(parameter);
    if (context->event->WaitOne(10000))
        context->released.Set();
    return 0;
}

}  // namespace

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
    WaiterContext first;
    WaiterContext second;
    first.event = &event;
    second.event = &event;
    HANDLE threads[2] = {CreateThread(nullptr, 0, WaitThenReport, &first, 0, nullptr),
                         CreateThread(nullptr, 0, WaitThenReport, &second, 0, nullptr)};
    ASSERT_NE(nullptr, threads[0]);
    ASSERT_NE(nullptr, threads[1]);
    event.Set();
    EXPECT_TRUE(first.released.WaitOne(10000));
    EXPECT_TRUE(second.released.WaitOne(10000));
    WaitForMultipleObjects(2, threads, TRUE, 20000);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
}
