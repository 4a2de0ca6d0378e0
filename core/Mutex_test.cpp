/*
 * Tests Mutex directly: compile-time checks that the lock and handle classes cannot be copied,
 * recursion that needs as many unlocks as locks, exclusion between two threads, and a class using
 * Mutex as a private base. Contender runs a second thread that takes the mutex, signals acquired,
 * waits for release, unlocks and signals released, so a test can observe each step through its
 * events.
 */
#include "core/Mutex.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/EventWaitHandle.h"
#include "core/ManualResetEvent.h"
#include "core/WaitHandle.h"

static_assert(!std::is_copy_constructible<Core::Mutex>::value, "a lock is never copied");
static_assert(!std::is_copy_assignable<Core::Mutex>::value, "a lock is never copied");
static_assert(!std::is_copy_constructible<Core::WaitHandle>::value, "handles are never copied");
static_assert(!std::is_copy_constructible<Core::ManualResetEvent>::value, "handles are never copied");

namespace {

// Another thread that takes the mutex, reports it, then waits to be told to let go.
class Contender
{
public:
    // The event members are declared before thread and built before this body runs, so the new
    // thread never touches an unbuilt event.
    explicit Contender(Core::Mutex& mutex) : mutex(mutex)
    {
        thread = CreateThread(nullptr, 0, Run_, this, 0, nullptr);
    }
    ~Contender()
    {
        // Setting release first lets a thread that holds the mutex unlock and end, so the wait
        // joins it instead of running out its 10 seconds.
        release.Set();
        if (thread != nullptr) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
    }
    Contender(const Contender&) = delete;
    Contender& operator=(const Contender&) = delete;

    bool Started() const { return thread != nullptr; }
    void LetGo() { release.Set(); }

    Core::ManualResetEvent acquired{false};
    Core::ManualResetEvent released{false};

private:
    // Runs on the contender's own thread.
    static DWORD WINAPI Run_(void* parameter)
    {
        auto* self = static_cast<Contender*>(parameter);
        self->mutex.Lock();
        self->acquired.Set();
        // The 10-second bound lets the thread unlock and end even if release is never set.
        self->release.WaitOne(10000);
        self->mutex.Unlock();
        self->released.Set();
        return 0;
    }

    Core::Mutex& mutex;
    Core::ManualResetEvent release{false};
    HANDLE thread;
};

// A class that guards itself by inheriting the lock privately, as the library's users do.
class SelfLocking : private Core::Mutex
{
public:
    int Increment()
    {
        Lock();
        Lock();  // recursive
        int result = ++value;
        Unlock();
        Unlock();
        return result;
    }

private:
    int value = 0;
};

}  // namespace

TEST(MutexTest, RecursiveLockFreedAfterAsManyUnlocks)
{
    Core::Mutex mutex;
    mutex.Lock();
    mutex.Lock();

    Contender contender(mutex);
    ASSERT_TRUE(contender.Started());
    // Held twice by the test thread, the mutex keeps the contender out for the 100 ms checked, and
    // again after one Unlock.
    EXPECT_FALSE(contender.acquired.WaitOne(100)) << "entered while held twice";

    mutex.Unlock();
    EXPECT_FALSE(contender.acquired.WaitOne(100)) << "entered while still held once";

    mutex.Unlock();
    EXPECT_TRUE(contender.acquired.WaitOne(10000));
}

TEST(MutexTest, HeldByAnotherThreadBlocksUntilReleased)
{
    Core::Mutex mutex;
    Contender first(mutex);
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.acquired.WaitOne(10000));

    Contender second(mutex);
    ASSERT_TRUE(second.Started());
    // With first inside, second must stay blocked; it enters only after first unlocks, which
    // first.released reports.
    EXPECT_FALSE(second.acquired.WaitOne(100)) << "two threads inside at once";

    first.LetGo();
    EXPECT_TRUE(first.released.WaitOne(10000));
    EXPECT_TRUE(second.acquired.WaitOne(10000));
}

TEST(MutexTest, PrivateBaseGuardsItsOwner)
{
    SelfLocking counter;
    EXPECT_EQ(1, counter.Increment());
    EXPECT_EQ(2, counter.Increment());
}
