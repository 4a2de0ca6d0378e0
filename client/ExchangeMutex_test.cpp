#include "client/ExchangeMutex.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TestEvent.h"

namespace {

using Tollbeck::ExchangeMutex;

const DWORD Timeout = 10000;

// What the recording calls below saw; one test at a time uses them.
struct Recorded
{
    std::mutex lock;
    std::vector<HANDLE> opened;
    std::vector<HANDLE> closed;
    std::atomic<int> checks{0};
    std::vector<DWORD> lookers;  // the threads that looked at a holder
    std::condition_variable looked;
    // Every thread gets this id: an id once a holder's, now another thread's.
    DWORD sharedId = 0x1234;

    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        opened.clear();
        closed.clear();
        lookers.clear();
        checks = 0;
    }
    // A thread looks only while it waits in the queue.
    bool WaitUntilLookedBy(DWORD threadId, DWORD timeoutMs)
    {
        std::unique_lock<std::mutex> guard(lock);
        return looked.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
            for (DWORD each : lookers)
                if (each == threadId)
                    return true;
            return false;
        });
    }
    bool WasClosed(HANDLE handle)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (HANDLE each : closed)
            if (each == handle)
                return true;
        return false;
    }
};

Recorded recorded;

DWORD SharedThreadId()
{
    return recorded.sharedId;
}

HANDLE RecordedOpen()
{
    HANDLE handle = ExchangeMutex::SystemCalls.openCurrentThread();
    std::lock_guard<std::mutex> guard(recorded.lock);
    recorded.opened.push_back(handle);
    return handle;
}

ExchangeMutex::Liveness RecordedCheck(HANDLE thread)
{
    ++recorded.checks;
    {
        std::lock_guard<std::mutex> guard(recorded.lock);
        recorded.lookers.push_back(GetCurrentThreadId());
    }
    recorded.looked.notify_all();
    return ExchangeMutex::SystemCalls.checkThread(thread);
}

ExchangeMutex::Liveness CannotCheck(HANDLE)
{
    ++recorded.checks;
    return ExchangeMutex::Liveness::Unknown;
}

void RecordedClose(HANDLE thread)
{
    {
        std::lock_guard<std::mutex> guard(recorded.lock);
        recorded.closed.push_back(thread);
    }
    CloseHandle(thread);
}

// The system's calls, recorded, with one id for every thread.
const ExchangeMutex::ThreadCalls ReusedIdCalls = {SharedThreadId, RecordedOpen, RecordedCheck, RecordedClose};
// The system's calls, recorded.
const ExchangeMutex::ThreadCalls RecordedCalls = {ExchangeMutex::SystemCalls.currentThreadId, RecordedOpen,
                                                  RecordedCheck, RecordedClose};
// The system's calls, recorded, except that no look at a holder can be made.
const ExchangeMutex::ThreadCalls UncheckableCalls = {ExchangeMutex::SystemCalls.currentThreadId, RecordedOpen,
                                                     CannotCheck, RecordedClose};

// A thread of its own running a function; joined (or, when it hangs, terminated) at the end.
class TestThread
{
public:
    explicit TestThread(std::function<void()> body)
        : body(std::move(body)), id(0), thread(CreateThread(nullptr, 0, Run_, this, 0, &id))
    {
        EXPECT_NE(nullptr, thread) << "CreateThread failed (" << GetLastError() << ")";
    }
    ~TestThread()
    {
        if (thread == nullptr)
            return;
        if (WaitForSingleObject(thread, Timeout) != WAIT_OBJECT_0)
            TerminateThread(thread, 1);
        CloseHandle(thread);
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;

    // Whether the thread ended within timeoutMs.
    bool Ended(DWORD timeoutMs) { return WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0; }
    // Ends it where it is, as a service's stop ends a worker that did not end in time.
    bool Terminate() { return TerminateThread(thread, 1) && Ended(Timeout); }
    DWORD Id() const { return id; }

private:
    // Runs on the new thread.
    static DWORD WINAPI Run_(void* parameter)
    {
        static_cast<TestThread*>(parameter)->body();
        return 0;
    }

    std::function<void()> body;
    DWORD id;
    HANDLE thread;
};

using Event = Testing::TestEvent;

// A thread that takes the lock and holds it until let go or ended.
class LockHolder
{
public:
    explicit LockHolder(ExchangeMutex& mutex)
        : thread([this, &mutex] {
              mutex.Acquire();
              holding.Set();
              letGo.Wait(60000);
              mutex.Release();
          })
    {
    }
    bool Holding() { return holding.Wait(Timeout); }
    void LetGo() { letGo.Set(); }
    bool Ended(DWORD timeoutMs) { return thread.Ended(timeoutMs); }
    bool Terminate() { return thread.Terminate(); }

private:
    Event holding;
    Event letGo;
    TestThread thread;  // last: it uses the events
};

TEST(ExchangeMutexTest, NewThreadWithTheIdOfATerminatedHolderTakesTheAbandonedPathAndFreesTheLock)
{
    recorded.Clear();
    ExchangeMutex mutex(ReusedIdCalls);
    HANDLE holderHandle = nullptr;
    LockHolder holder(mutex);
    ASSERT_TRUE(holder.Holding());
    {
        std::lock_guard<std::mutex> guard(recorded.lock);
        ASSERT_EQ(1u, recorded.opened.size());
        holderHandle = recorded.opened[0];
    }
    ASSERT_TRUE(holder.Terminate());

    // Its id is the dead holder's: it must still be told apart, and take the lock as abandoned.
    bool abandoned = false;
    TestThread taker([&] {
        abandoned = mutex.Acquire();
        mutex.Release();
    });
    ASSERT_TRUE(taker.Ended(Timeout)) << "the new thread waits for a holder that ended";
    EXPECT_TRUE(abandoned);
    EXPECT_TRUE(recorded.WasClosed(holderHandle)) << "the terminated holder's handle stays open";

    // Released once, as taken once: free for the next thread, at once and not as abandoned.
    bool again = true;
    TestThread next([&] {
        again = mutex.Acquire();
        mutex.Release();
    });
    ASSERT_TRUE(next.Ended(Timeout));
    EXPECT_FALSE(again) << "the lock was not freed: taken from the ended thread that took it last";
}

TEST(ExchangeMutexTest, HolderThatCannotBeCheckedCountsAsRunning)
{
    recorded.Clear();
    ExchangeMutex mutex(UncheckableCalls);
    LockHolder holder(mutex);
    ASSERT_TRUE(holder.Holding());
    Event taken;
    bool abandoned = true;
    TestThread waiter([&] {
        abandoned = mutex.Acquire();
        taken.Set();
        mutex.Release();
    });
    // Several looks fail while it holds: none may take the lock from it.
    EXPECT_FALSE(taken.Wait(4 * ExchangeMutex::CheckInterval));
    EXPECT_LE(2, recorded.checks.load());
    holder.LetGo();
    EXPECT_TRUE(taken.Wait(Timeout));
    EXPECT_TRUE(waiter.Ended(Timeout));
    EXPECT_FALSE(abandoned);
}

TEST(ExchangeMutexTest, HolderMayTakeItAgainAndOthersWaitUntilEveryHoldIsReleased)
{
    ExchangeMutex mutex;
    Event twice;
    Event releaseOne;
    Event releaseAll;
    TestThread holder([&] {
        EXPECT_FALSE(mutex.Acquire());
        EXPECT_FALSE(mutex.Acquire());
        twice.Set();
        releaseOne.Wait(60000);
        mutex.Release();
        releaseAll.Wait(60000);
        mutex.Release();
    });
    ASSERT_TRUE(twice.Wait(Timeout));
    Event taken;
    TestThread waiter([&] {
        // A release by a thread that does not hold it changes nothing.
        mutex.Release();
        mutex.Acquire();
        taken.Set();
        mutex.Release();
    });
    releaseOne.Set();
    EXPECT_FALSE(taken.Wait(2 * ExchangeMutex::CheckInterval)) << "taken while one hold remains";
    releaseAll.Set();
    EXPECT_TRUE(taken.Wait(Timeout));
}

TEST(ExchangeMutexTest, ThreadHandleIsMadeOncePerThreadAndClosedWhenTheThreadEnds)
{
    recorded.Clear();
    ExchangeMutex first(ReusedIdCalls);
    ExchangeMutex second(ReusedIdCalls);
    TestThread user([&] {
        for (int i = 0; i < 100; ++i) {
            first.Acquire();
            second.Acquire();
            second.Release();
            first.Release();
        }
    });
    ASSERT_TRUE(user.Ended(Timeout));
    std::lock_guard<std::mutex> guard(recorded.lock);
    ASSERT_EQ(1u, recorded.opened.size());
    ASSERT_EQ(1u, recorded.closed.size());
    EXPECT_EQ(recorded.opened[0], recorded.closed[0]);
}

// What threads did while they held the lock, in the order they did it.
class Journal
{
public:
    void Note(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(entry);
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> guard(lock);
        return entries;
    }

private:
    std::mutex lock;
    std::vector<std::string> entries;
};

// Starts a thread that takes the lock once, notes "<name>" (with " ended" when Acquire said it
// was taken from an ended holder) and releases it; returns once the thread waits in the queue.
std::unique_ptr<TestThread> QueueWaiter(ExchangeMutex& mutex, Journal& journal, const std::string& name)
{
    std::unique_ptr<TestThread> waiter(new TestThread([&mutex, &journal, name] {
        const bool ended = mutex.Acquire();
        journal.Note(ended ? name + " ended" : name);
        mutex.Release();
    }));
    EXPECT_TRUE(recorded.WaitUntilLookedBy(waiter->Id(), Timeout)) << name << " never waited";
    return waiter;
}

TEST(ExchangeMutexTest, HolderThatReleasesAndAsksAgainQueuesBehindTheWaitersInArrivalOrder)
{
    recorded.Clear();
    ExchangeMutex mutex(RecordedCalls);
    Journal journal;
    Event holding;
    Event letGo;
    TestThread holder([&] {
        mutex.Acquire();
        journal.Note("holder");
        holding.Set();
        letGo.Wait(60000);
        mutex.Release();
        // At once, before any waiter could run: it must not come first again.
        mutex.Acquire();
        journal.Note("holder again");
        mutex.Release();
    });
    ASSERT_TRUE(holding.Wait(Timeout));
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (const char* name : {"first", "second", "third"})
        waiters.push_back(QueueWaiter(mutex, journal, name));
    letGo.Set();
    ASSERT_TRUE(holder.Ended(Timeout));
    for (const auto& waiter : waiters)
        ASSERT_TRUE(waiter->Ended(Timeout));
    EXPECT_EQ((std::vector<std::string>{"holder", "first", "second", "third", "holder again"}),
              journal.Entries());
}

TEST(ExchangeMutexTest, HolderThatEndedIsFollowedByTheWaitersInArrivalOrderTheFirstOneToldSo)
{
    recorded.Clear();
    ExchangeMutex mutex(RecordedCalls);
    Journal journal;
    LockHolder holder(mutex);
    ASSERT_TRUE(holder.Holding());
    std::vector<std::unique_ptr<TestThread>> waiters;
    for (const char* name : {"first", "second", "third"})
        waiters.push_back(QueueWaiter(mutex, journal, name));
    ASSERT_TRUE(holder.Terminate());
    for (const auto& waiter : waiters)
        ASSERT_TRUE(waiter->Ended(Timeout)) << "a waiter still waits for the ended holder";
    EXPECT_EQ((std::vector<std::string>{"first ended", "second", "third"}), journal.Entries());
}

TEST(ExchangeMutexTest, WaiterThatEndedBeforeItsTurnIsPassedOver)
{
    recorded.Clear();
    ExchangeMutex mutex(RecordedCalls);
    Journal journal;
    LockHolder holder(mutex);
    ASSERT_TRUE(holder.Holding());
    std::unique_ptr<TestThread> cut = QueueWaiter(mutex, journal, "cut");
    std::unique_ptr<TestThread> next = QueueWaiter(mutex, journal, "next");
    HANDLE cutHandle = nullptr;
    {
        std::lock_guard<std::mutex> guard(recorded.lock);
        ASSERT_EQ(3u, recorded.opened.size());
        cutHandle = recorded.opened[1];
    }
    ASSERT_TRUE(cut->Terminate());
    holder.LetGo();
    ASSERT_TRUE(holder.Ended(Timeout));
    // Handed the lock in its turn, the ended waiter is found out by the next one, which never
    // held it before and so has nothing to mend.
    ASSERT_TRUE(next->Ended(Timeout)) << "the waiter behind an ended one still waits";
    EXPECT_EQ((std::vector<std::string>{"next"}), journal.Entries());
    EXPECT_TRUE(recorded.WasClosed(cutHandle)) << "the ended waiter's handle stays open";

    bool ended = true;
    TestThread later([&] {
        ended = mutex.Acquire();
        mutex.Release();
    });
    ASSERT_TRUE(later.Ended(Timeout));
    EXPECT_FALSE(ended);
}

}  // namespace
