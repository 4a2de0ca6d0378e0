#include "protocol/MessageBudget.h"

#include "core/win32/Windows.h"

#include <vector>

#include <gtest/gtest.h>

namespace Tollbeck {
namespace {

TEST(MessageBudgetTest, TakesWhatFitsAndRefusesThePastWithoutTakingIt)
{
    MessageBudget budget(100);
    EXPECT_TRUE(budget.Take(60));
    EXPECT_FALSE(budget.Take(41));
    EXPECT_EQ(60u, budget.InUse());
    EXPECT_TRUE(budget.Take(40));
    EXPECT_FALSE(budget.Take(1));
    budget.Give(60);
    EXPECT_EQ(40u, budget.InUse());
    EXPECT_TRUE(budget.Take(60));
    // A request that would wrap the count is refused, not let through.
    EXPECT_FALSE(budget.Take(~0ull));
    budget.Give(100);
    EXPECT_EQ(0u, budget.InUse());
}

struct Taker
{
    MessageBudget* budget;
    LONG taken;
};

DWORD WINAPI TakeMany(void* context)
{
    Taker* taker = static_cast<Taker*>(context);
    for (int i = 0; i < 10000; ++i) {
        if (taker->budget->Take(3))
            ++taker->taken;
    }
    return 0;
}

TEST(MessageBudgetTest, ThreadsTogetherNeverTakeMoreThanTheBudget)
{
    MessageBudget budget(3000);
    std::vector<Taker> takers(4, Taker{&budget, 0});
    std::vector<HANDLE> threads;
    for (Taker& taker : takers) {
        HANDLE thread = CreateThread(nullptr, 0, TakeMany, &taker, 0, nullptr);
        ASSERT_NE(nullptr, thread) << "CreateThread " << GetLastError();
        threads.push_back(thread);
    }
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0),
              WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 30000));
    for (HANDLE thread : threads)
        CloseHandle(thread);
    LONG total = 0;
    for (const Taker& taker : takers)
        total += taker.taken;
    EXPECT_EQ(1000, total);
    EXPECT_EQ(3000u, budget.InUse());
}

}  // namespace
}  // namespace Tollbeck
