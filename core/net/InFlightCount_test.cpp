#include "core/net/InFlightCount.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Core::Net::InFlightCount;

// Every wait here is bounded by this; none is expected to come near it.
const DWORD Timeout = 15000;

TEST(InFlightCountTest, OperationsCountForTheirScopeUnlessHandedOn)
{
    InFlightCount count;
    EXPECT_EQ(0, count.Count());
    EXPECT_TRUE(count.WaitIdle(0));
    {
        InFlightCount::Operation first(count);
        InFlightCount::Operation second(count);
        EXPECT_EQ(2, count.Count());
        second.Dismiss();
    }
    // The dismissed one was handed on: it is removed by whoever took it.
    EXPECT_EQ(1, count.Count());
    EXPECT_FALSE(count.WaitIdle(50));
    count.Remove();
    EXPECT_TRUE(count.WaitIdle(0));
}

TEST(InFlightCountTest, AnOperationLeftByAnExceptionIsRemoved)
{
    InFlightCount count;
    try {
        InFlightCount::Operation operation(count);
        throw std::runtime_error("the operation could not begin");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(0, count.Count());
    EXPECT_TRUE(count.WaitIdle(0));
}

// A waiter wakes when the last operation ends on another thread, whether it began waiting
// before or after the end; the rows vary how many waiters there are.
TEST(InFlightCountTest, WaitersWakeWhenTheLastOperationEndsOnAnotherThread)
{
    for (int waiters : {1, 4}) {
        SCOPED_TRACE(waiters);
        InFlightCount count;
        count.Add();
        count.Add();
        std::atomic<int> idle{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < waiters; ++i)
            threads.emplace_back([&]() {
                if (count.WaitIdle(Timeout))
                    ++idle;
            });
        std::thread remover([&]() {
            count.Remove();
            count.Remove();
        });
        remover.join();
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(waiters, idle.load());
        EXPECT_EQ(0, count.Count());
    }
}

TEST(InFlightCountTest, ConcurrentOperationsBalance)
{
    InFlightCount count;
    const int Threads = 8;
    const int Pairs = 20000;
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i)
        threads.emplace_back([&]() {
            for (int n = 0; n < Pairs; ++n)
                InFlightCount::Operation operation(count);
        });
    // A waiter meanwhile sees 0 at some moment, at the latest once all are done.
    EXPECT_TRUE(count.WaitIdle(Timeout));
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(0, count.Count());
    EXPECT_TRUE(count.WaitIdle(0));
}

}  // namespace
