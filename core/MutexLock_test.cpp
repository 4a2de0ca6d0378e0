/*
 * Tests MutexLock by whether a second thread can take the same mutex. FreeForAnotherThread starts
 * a thread that locks and at once unlocks through a guard, then sets an event, and the test waits
 * for that event within a bound. Held, nested and exception-left scopes are all checked this way.
 */
#include "core/MutexLock.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/ManualResetEvent.h"

namespace {

struct TryLockContext
{
    Core::Mutex* mutex;
    Core::ManualResetEvent acquired{false};
};

// Takes and at once releases the mutex on its own thread, then reports.
DWORD WINAPI LockAndReport(void* parameter)
{
    auto* context = static_cast<TryLockContext*>(parameter);
    {
        Core::MutexLock lock(*context->mutex);
    }
    context->acquired.Set();
    return 0;
}

// True when another thread can take the mutex within a generous bound.
bool FreeForAnotherThread(Core::Mutex& mutex, int32_t milliseconds)
{
    TryLockContext context;
    context.mutex = &mutex;
    HANDLE thread = CreateThread(nullptr, 0, LockAndReport, &context, 0, nullptr);
    if (thread == nullptr)
        return false;
    bool acquired = context.acquired.WaitOne(milliseconds);
    // The helper is blocked on a mutex this thread holds, and its context lives on this stack.
    // Unlocking once lets the helper finish before the context is destroyed, and relocking
    // restores the caller's hold. One Unlock suffices because every caller holds the mutex exactly
    // once at this point.
    if (!acquired) {
        // Let it through before the context goes away.
        mutex.Unlock();
        WaitForSingleObject(thread, 10000);
        mutex.Lock();
    } else {
        WaitForSingleObject(thread, 10000);
    }
    CloseHandle(thread);
    return acquired;
}

}  // namespace

TEST(MutexLockTest, ScopeHoldsAndReleases)
{
    Core::Mutex mutex;
    {
        Core::MutexLock lock(mutex);
        // A failure is expected here, so a 100 ms wait is enough to conclude that the other thread
        // stayed blocked.
        EXPECT_FALSE(FreeForAnotherThread(mutex, 100));
    }
    EXPECT_TRUE(FreeForAnotherThread(mutex, 10000));
}

TEST(MutexLockTest, NestedGuardsOnOneThread)
{
    Core::Mutex mutex;
    {
        Core::MutexLock outer(mutex);
        {
            Core::MutexLock inner(mutex);
        }
        EXPECT_FALSE(FreeForAnotherThread(mutex, 100));
    }
    EXPECT_TRUE(FreeForAnotherThread(mutex, 10000));
}

TEST(MutexLockTest, ExceptionThroughScopeReleases)
{
    Core::Mutex mutex;
    bool thrown = false;
    try {
        Core::MutexLock lock(mutex);
        throw std::runtime_error("leaves the scope");
    } catch (const std::runtime_error&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(FreeForAnotherThread(mutex, 10000));
}
