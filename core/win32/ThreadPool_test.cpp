/*
 * Tests ThreadPool's default maximum against the processor count, and checks that a pool of two
 * threads never runs a third callback at once, for both submitted work items and zero-delay
 * timers. A Crowd of callbacks each holds its thread on a shared release event. Each callback
 * counts how many run together and signals when the count reaches or passes the maximum.
 */
#include "core/win32/ThreadPool.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

namespace Core {
namespace Win32 {
namespace {

// Timeout bounds every wait, including the hold inside Run, so a failing case cannot leave pool
// threads blocked for good.
const DWORD Timeout = 10000;
// How long a callback past the maximum is given to start all the same.
const DWORD Grace = 1000;

// Callbacks that hold their thread until released, counting how many run at once.
struct Crowd
{
    // Manual-reset events that start unsignalled: once set, they stay set, so every waiter after
    // that passes at once.
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE atMaximum = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE pastMaximum = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE allDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    LONG maximum = 0;
    LONG expected = 0;
    // Several pool threads update these counters, so they change only through Interlocked calls.
    volatile LONG running = 0;
    volatile LONG done = 0;

    ~Crowd()
    {
        CloseHandle(release);
        CloseHandle(atMaximum);
        CloseHandle(pastMaximum);
        CloseHandle(allDone);
    }

    void Run()
    {
        const LONG now = InterlockedIncrement(&running);
        // With a maximum of 2, the second callback to enter sets atMaximum and a third running
        // beside it would set pastMaximum.
        if (now == maximum)
            SetEvent(atMaximum);
        if (now > maximum)
            SetEvent(pastMaximum);
        WaitForSingleObject(release, Timeout);
        InterlockedDecrement(&running);
        // Only the callback whose increment reaches expected signals; with expected 6, that is the
        // sixth to finish.
        if (InterlockedIncrement(&done) == expected)
            SetEvent(allDone);
    }
};

void CALLBACK WorkCallback(PTP_CALLBACK_INSTANCE, PVOID context)
{
    static_cast<Crowd*>(context)->Run();
}

void CALLBACK TimerCallback(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER)
{
    static_cast<Crowd*>(context)->Run();
}

TEST(ThreadPoolTest, DefaultMaximumIsTwiceTheProcessorsAndAtLeastEight)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_GE(ThreadPool::DefaultMaximum(), 8u);
    EXPECT_GE(ThreadPool::DefaultMaximum(), 2 * info.dwNumberOfProcessors);
}

TEST(ThreadPoolTest, WorkAndTimersNeverRunMoreThanTheMaximumAtOnce)
{
    for (int timers = 0; timers < 2; ++timers) {
        SCOPED_TRACE(timers ? "timers" : "work items");
        ThreadPool pool(2);
        Crowd crowd;
        crowd.maximum = 2;
        // Six callbacks against a maximum of two: four must queue until the first two are
        // released.
        crowd.expected = 6;
        PTP_TIMER made[6] = {};
        for (int i = 0; i < 6; ++i) {
            if (timers) {
                made[i] = CreateThreadpoolTimer(TimerCallback, &crowd, pool.Environment());
                ASSERT_NE(nullptr, made[i]) << "CreateThreadpoolTimer " << GetLastError();
                // A zeroed due time makes each timer fire once, straight away, with no period.
                FILETIME due = {};  // zero: at once
                SetThreadpoolTimer(made[i], &due, 0, 0);
            } else {
                ASSERT_TRUE(TrySubmitThreadpoolCallback(WorkCallback, &crowd, pool.Environment()))
                    << "TrySubmitThreadpoolCallback " << GetLastError();
            }
        }
        // Waits until two callbacks hold their threads, then gives a third Grace milliseconds to
        // start; it must not.
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(crowd.atMaximum, Timeout));
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(crowd.pastMaximum, Grace))
            << "a third callback ran beside two that hold their threads";
        // The first two return, and each queued callback then passes the still-set release event
        // at once.
        SetEvent(crowd.release);
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(crowd.allDone, Timeout));
        // The timers are bound to the pool's environment and point at crowd, so each is drained
        // and closed before crowd and pool go out of scope; work items need no closing.
        for (PTP_TIMER timer : made) {
            if (timer != nullptr) {
                WaitForThreadpoolTimerCallbacks(timer, FALSE);
                CloseThreadpoolTimer(timer);
            }
        }
    }
}

}  // namespace
}  // namespace Win32
}  // namespace Core
