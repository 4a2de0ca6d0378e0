#include "core/AutoResetEvent.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"

namespace {

struct WaiterContext
{
    Core::AutoResetEvent* event;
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

TEST(AutoResetEventTest, SuccessfulWaitResetsIt)
{
    Core::AutoResetEvent event(true);
    EXPECT_TRUE(event.WaitOne(0));
    EXPECT_FALSE(event.WaitOne(0));
    event.Set();
    EXPECT_TRUE(event.WaitOne(100));
    EXPECT_FALSE(event.WaitOne(0));
}

TEST(AutoResetEventTest, OneSetReleasesOneWaiter)
{
    Core::AutoResetEvent event(false);
    WaiterContext first;
    WaiterContext second;
    first.event = &event;
    second.event = &event;
    HANDLE threads[2] = {CreateThread(nullptr, 0, WaitThenReport, &first, 0, nullptr),
                         CreateThread(nullptr, 0, WaitThenReport, &second, 0, nullptr)};
    ASSERT_NE(nullptr, threads[0]);
    ASSERT_NE(nullptr, threads[1]);

    event.Set();
    HANDLE released[2] = {first.released.Handle(), second.released.Handle()};
    DWORD one = WaitForMultipleObjects(2, released, FALSE, 10000);
    ASSERT_TRUE(one == WAIT_OBJECT_0 || one == WAIT_OBJECT_0 + 1) << one;
    Core::ManualResetEvent& other = one == WAIT_OBJECT_0 ? second.released : first.released;
    EXPECT_FALSE(other.WaitOne(200)) << "one set released both waiters";

    event.Set();
    EXPECT_TRUE(other.WaitOne(10000));
    WaitForMultipleObjects(2, threads, TRUE, 20000);
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
}
