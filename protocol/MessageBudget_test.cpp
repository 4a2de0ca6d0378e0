#include "protocol/MessageBudget.h"

#include "core/win32/Windows.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Mutex.h"
#include "core/MutexLock.h"
#include "core/win32/ThreadPool.h"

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

const DWORD Timeout = 10000;

// A waiting request that records what it heard, and on which thread.
class RecordingWaiter : public MessageBudget::IWaiter
{
public:
    RecordingWaiter() : told(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~RecordingWaiter() { CloseHandle(told); }
    RecordingWaiter(const RecordingWaiter&) = delete;
    RecordingWaiter& operator=(const RecordingWaiter&) = delete;

    void OnBudgetGranted_() override { Hear("granted"); }
    void OnBudgetRefused_() override { Hear("refused"); }

    bool WaitTold(DWORD milliseconds = Timeout) const
    {
        return WaitForSingleObject(told, milliseconds) == WAIT_OBJECT_0;
    }
    std::string Heard() const
    {
        Core::MutexLock guard(lock);
        return heard;
    }
    int Times() const
    {
        Core::MutexLock guard(lock);
        return times;
    }

private:
    void Hear(const char* what)
    {
        {
            Core::MutexLock guard(lock);
            heard = what;
            ++times;
        }
        SetEvent(told);
    }

    HANDLE told;
    mutable Core::Mutex lock;
    std::string heard;
    int times = 0;
};

// Requests that do not fit wait in the order they came: one that would fit now waits behind
// an earlier one that does not, and Take passes nobody either.
TEST(MessageBudgetTest, WaitingRequestsAreServedInArrivalOrder)
{
    MessageBudget budget(100, 60000);
    ASSERT_TRUE(budget.Take(70));
    RecordingWaiter first;
    RecordingWaiter second;
    const std::shared_ptr<MessageBudget::Place> firstPlace = budget.Wait(60, &first);
    ASSERT_TRUE(firstPlace);
    const std::shared_ptr<MessageBudget::Place> secondPlace = budget.Wait(20, &second);
    ASSERT_TRUE(secondPlace);
    EXPECT_EQ(2u, budget.Waiting());
    EXPECT_FALSE(budget.Take(10));
    EXPECT_FALSE(first.WaitTold(200));
    EXPECT_FALSE(second.WaitTold(0));

    // 40 free: the first still does not fit, so nobody is served.
    budget.Give(10);
    EXPECT_FALSE(first.WaitTold(200));
    EXPECT_FALSE(second.WaitTold(0));
    budget.Give(60);
    ASSERT_TRUE(first.WaitTold());
    ASSERT_TRUE(second.WaitTold());
    EXPECT_EQ("granted", first.Heard());
    EXPECT_EQ("granted", second.Heard());
    EXPECT_EQ(80u, budget.InUse());
    EXPECT_EQ(0u, budget.Waiting());
    // Told once; withdrawing a told place gives nothing back twice.
    budget.Withdraw(firstPlace);
    budget.Withdraw(secondPlace);
    EXPECT_EQ(80u, budget.InUse());
    EXPECT_EQ(1, first.Times());
    EXPECT_EQ(1, second.Times());
}

// A request that waited its bound is refused, and the one behind it is served if it fits.
TEST(MessageBudgetTest, RequestPastItsBoundIsRefused)
{
    MessageBudget budget(100, 300);
    ASSERT_TRUE(budget.Take(50));
    RecordingWaiter waiter;
    const ULONGLONG begun = GetTickCount64();
    const std::shared_ptr<MessageBudget::Place> place = budget.Wait(80, &waiter);
    ASSERT_TRUE(place);
    ASSERT_TRUE(waiter.WaitTold());
    EXPECT_GE(GetTickCount64() - begun + 16, 300u);
    EXPECT_EQ("refused", waiter.Heard());
    EXPECT_EQ(50u, budget.InUse());
    EXPECT_EQ(0u, budget.Waiting());
    EXPECT_TRUE(budget.Take(50));
}

// A request that can never fit is refused at once: nobody is queued and nobody told.
TEST(MessageBudgetTest, RequestLargerThanTheBudgetIsRefusedAtOnce)
{
    MessageBudget budget(100);
    RecordingWaiter waiter;
    EXPECT_FALSE(budget.Wait(101, &waiter));
    EXPECT_EQ(0u, budget.Waiting());
    EXPECT_FALSE(waiter.WaitTold(100));
}

// A waiter withdrawn while queued leaves the queue and lets the next one through; one withdrawn
// after the bytes were taken for it but before it heard gives them back and is never told.
TEST(MessageBudgetTest, WithdrawnWaiterIsNeverToldAndHoldsNothing)
{
    // One thread, kept busy, so a grant's telling waits in the pool's queue.
    Core::Win32::ThreadPool pool(1);
    MessageBudget budget(100, 60000, pool.Environment());
    ASSERT_TRUE(budget.Take(100));
    RecordingWaiter queued;
    RecordingWaiter granted;
    RecordingWaiter behind;
    const std::shared_ptr<MessageBudget::Place> queuedPlace = budget.Wait(90, &queued);
    const std::shared_ptr<MessageBudget::Place> grantedPlace = budget.Wait(60, &granted);
    const std::shared_ptr<MessageBudget::Place> behindPlace = budget.Wait(50, &behind);
    ASSERT_TRUE(queuedPlace && grantedPlace && behindPlace);

    budget.Withdraw(queuedPlace);
    EXPECT_EQ(2u, budget.Waiting());

    struct Blocker
    {
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Blocker()
        {
            CloseHandle(started);
            CloseHandle(release);
        }
        static void CALLBACK Run(PTP_CALLBACK_INSTANCE, PVOID context)
        {
            Blocker* blocker = static_cast<Blocker*>(context);
            SetEvent(blocker->started);
            WaitForSingleObject(blocker->release, Timeout);
        }
    } blocker;
    ASSERT_TRUE(TrySubmitThreadpoolCallback(Blocker::Run, &blocker, pool.Environment()));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(blocker.started, Timeout));

    budget.Give(100);
    // Granted 60; the 50 behind it does not fit beside it.
    EXPECT_EQ(60u, budget.InUse());
    EXPECT_EQ(1u, budget.Waiting());
    budget.Withdraw(grantedPlace);
    // Its 60 came back, and the one behind was served from them.
    EXPECT_EQ(50u, budget.InUse());
    SetEvent(blocker.release);
    ASSERT_TRUE(behind.WaitTold());
    EXPECT_EQ("granted", behind.Heard());
    EXPECT_FALSE(granted.WaitTold(200));
    EXPECT_FALSE(queued.WaitTold(0));
    budget.Withdraw(behindPlace);
    budget.Give(50);
    EXPECT_EQ(0u, budget.InUse());
}

}  // namespace
}  // namespace Tollbeck
