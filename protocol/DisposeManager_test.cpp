/*
 * Exercises Tollbeck::DisposeManager from outside. Test objects derived from Core::IDisposable
 * write each Dispose call and each destructor run into a shared Log, tagged with the calling
 * thread. The tests then check order, counts and threads against what the manager printed to
 * stdout, captured by Testing::StdoutCapture. Helper classes block, throw or count, so that hangs,
 * exceptions and concurrent Add and Dispose calls can be driven. DisposeAllThread and
 * HangWatchingManager let a test watch DisposeAll while it runs. Each test builds its manager in
 * an inner scope, so the manager's destructor has run before the output and the log are checked.
 */
#include "protocol/DisposeManager.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/MutexLock.h"
#include "testing/StdoutCapture.h"
#include "testing/TestEvent.h"

namespace {

// One log entry: which recorder, what happened to it, and the thread it happened on, so a test can
// tell the manager's threads from its own.
struct Event
{
    std::string name;
    std::string what;  // "dispose" or "delete"
    DWORD threadId;
};

// What the recorders saw, in order, from whichever thread.
class Log
{
public:
    // Appends under the lock, because the manager ends objects on its own threads while the test
    // thread may be reading.
    void Record(const std::string& name, const char* what)
    {
        Core::MutexLock guard(lock);
        events.push_back(Event{name, what, GetCurrentThreadId()});
    }
    // Returns a copy taken under the lock, so callers can iterate over it while other threads keep
    // recording.
    std::vector<Event> Events()
    {
        Core::MutexLock guard(lock);
        return events;
    }
    // Counts over one snapshot from Events, so the figure reflects the moment of the call; a
    // recorder that was disposed and deleted once gives 1 for "dispose" and 1 for "delete".
    int Count(const std::string& name, const std::string& what)
    {
        int count = 0;
        for (const Event& event : Events())
            if (event.name == name && event.what == what)
                ++count;
        return count;
    }

private:
    Core::Mutex lock;
    std::vector<Event> events;
};

// Writes "dispose" when Dispose runs and "delete" when destroyed. The log is held by reference and
// must outlive every recorder, which is why each test declares its Log before the manager.
class Recorder : public Core::IDisposable
{
public:
    Recorder(Log& log, const char* name) : log(log), name(name) {}
    ~Recorder() override { log.Record(name, "delete"); }
    void Dispose() override { log.Record(name, "dispose"); }

private:
    Log& log;
    std::string name;
};

// Records the dispose first and then throws, so a test can see that the Dispose call happened even
// though it failed.
class ThrowingDispose : public Recorder
{
public:
    using Recorder::Recorder;
    void Dispose() override
    {
        Recorder::Dispose();
        throw Core::Exception("Dispose failed");
    }
};

// The throwing test still expects one "delete" entry for this object, which comes from the
// Recorder base destructor.
class ThrowingDestructor : public Recorder
{
public:
    using Recorder::Recorder;
    ~ThrowingDestructor() override { throw "destructor failed"; }
};

// Blocks in Dispose until the test lets it go (bounded, so a broken test cannot hang).
class Blocking : public Recorder
{
public:
    // entered is set when Dispose begins and release is waited for; both handles belong to the
    // test's TestEvent objects and are not closed here.
    Blocking(Log& log, const char* name, HANDLE entered, HANDLE release)
        : Recorder(log, name), entered(entered), release(release)
    {
    }
    void Dispose() override
    {
        SetEvent(entered);
        // If release is never set, Dispose returns after 20 s and still records; the termination
        // test relies on its thread being killed long before that.
        WaitForSingleObject(release, 20000);
        Recorder::Dispose();
    }

private:
    HANDLE entered;
    HANDLE release;
};

// Formats the address with %p, the text the tests search for in the captured output. Callers pass
// the object as Core::IDisposable* so that the address is the base-class one the manager holds.
std::string PointerText(const void* pointer)
{
    char text[64];
    snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Runs DisposeAll on a thread of its own, joined (bounded) by the destructor.
class DisposeAllThread
{
public:
    // Starts the thread at once. A failed CreateThread leaves thread null, which Started reports
    // as false and Join treats as already joined.
    explicit DisposeAllThread(Tollbeck::DisposeManager& manager) : manager(manager)
    {
        thread = CreateThread(nullptr, 0, Run_, this, 0, nullptr);
    }
    ~DisposeAllThread() { Join(); }
    DisposeAllThread(const DisposeAllThread&) = delete;
    DisposeAllThread& operator=(const DisposeAllThread&) = delete;

    bool Started() const { return thread != nullptr; }
    // Waits at most 20 s and returns false if the thread had not ended by then. It closes the
    // handle either way, so a second Join returns true.
    bool Join()
    {
        if (thread == nullptr)
            return true;
        bool ended = WaitForSingleObject(thread, 20000) == WAIT_OBJECT_0;
        CloseHandle(thread);
        thread = nullptr;
        return ended;
    }

private:
    // Runs on its own thread.
    static DWORD WINAPI Run_(void* parameter)
    {
        // This object must outlive the thread; the destructor's Join keeps it alive until the
        // thread ends or the wait times out.
        static_cast<DisposeAllThread*>(parameter)->manager.DisposeAll();
        return 0;
    }

    Tollbeck::DisposeManager& manager;
    HANDLE thread;
};

}  // namespace

// The expected order C, A, B, D shows how the manager ends objects. Dispose requests are served
// first, in request order. DisposeAll then ends the remaining objects in the order they were
// added. Each object is disposed and then deleted before the next one starts.
TEST(DisposeManagerTest, EndsObjectsOnceInQueueOrderOnItsOwnThread)
{
    Log log;
    Testing::StdoutCapture capture;
    {
        Tollbeck::DisposeManager manager;
        Recorder* a = new Recorder(log, "A");
        Recorder* b = new Recorder(log, "B");
        Recorder* c = new Recorder(log, "C");
        Recorder* d = new Recorder(log, "D");
        ASSERT_TRUE(manager.Add(a));
        ASSERT_TRUE(manager.Add(b));
        ASSERT_TRUE(manager.Add(c));
        ASSERT_TRUE(manager.Add(d));
        manager.Dispose(c);
        manager.Dispose(a);
        manager.DisposeAll();
    }
    std::string output = capture.Finish();

    const char* expected[][2] = {{"C", "dispose"}, {"C", "delete"}, {"A", "dispose"}, {"A", "delete"},
                                 {"B", "dispose"}, {"B", "delete"}, {"D", "dispose"}, {"D", "delete"}};
    std::vector<Event> events = log.Events();
    ASSERT_EQ(8u, events.size());
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i][0], events[i].name);
        EXPECT_EQ(expected[i][1], events[i].what);
        // All eight ends happen on a single thread, and the check after the loop confirms that it
        // is not the test's thread.
        EXPECT_EQ(events[0].threadId, events[i].threadId);
    }
    EXPECT_NE(GetCurrentThreadId(), events[0].threadId);

    // The queue count depends on how far the thread got; the live count does not.
    size_t disposing = output.find("DisposeManager() disposing objects (collection=2, queue=");
    // collection=2 matches B and D, the two objects that were only added. The queue figure can be
    // 0 to 2, depending on whether the thread has already ended C and A.
    size_t waiting = output.find("DisposeManager() waiting...\r\n");
    size_t over = output.find("DisposeManager() wait over\r\n");
    size_t stopped = output.find("DisposeManager::DisposeThread_() stopped\r\n");
    ASSERT_NE(std::string::npos, disposing) << output;
    ASSERT_NE(std::string::npos, waiting) << output;
    ASSERT_NE(std::string::npos, over) << output;
    ASSERT_NE(std::string::npos, stopped) << output;
    // The four lines must come in this order: announce, wait, wait over, then the thread's stop
    // line.
    EXPECT_LT(disposing, waiting);
    EXPECT_LT(waiting, over);
    EXPECT_LT(over, stopped);
    // No hang line and no warning are expected, since every Recorder ends at once.
    EXPECT_FALSE(Contains(output, "hangs!")) << output;
    EXPECT_FALSE(Contains(output, "WARNING")) << output;
}

// With nothing added, DisposeAll still prints its three lines but no "stopped" line, which shows
// that no thread was started.
TEST(DisposeManagerTest, FreshManagerDisposeAllStartsNoThread)
{
    Testing::StdoutCapture capture;
    {
        Tollbeck::DisposeManager manager;
        manager.DisposeAll();
    }
    EXPECT_EQ("DisposeManager() disposing objects (collection=0, queue=0)...\r\n"
              "DisposeManager() waiting...\r\n"
              "DisposeManager() wait over\r\n",
              capture.Finish());
}

namespace {

// One case of the table: the scenario to run, how many "disposing objects" lines the output must
// hold, and how many recorders named "1", "2" and so on must each end exactly once.
struct IdempotenceRow
{
    const char* label;
    // Drives a fresh manager; objects made with `new` belong to it, `stray` never does.
    void (*scenario)(Tollbeck::DisposeManager& manager, Log& log, Recorder& stray);
    int disposingLines;
    int objectCount;  // named "1".."objectCount"
};

// Every row expects exactly one "disposing objects" line. In DestructorEndsLiveObjects the
// scenario never calls DisposeAll, so the manager's destructor does that work itself. After an
// explicit DisposeAll, the destructor must not announce it again.
const IdempotenceRow IdempotenceRows[] = {
    {"DisposeTwiceQueuesOnce",
     [](Tollbeck::DisposeManager& manager, Log& log, Recorder&) {
         Recorder* one = new Recorder(log, "1");
         manager.Add(one);
         manager.Dispose(one);
         // The second Dispose on the same pointer must not queue it again; the row expects one
         // dispose and one delete.
         manager.Dispose(one);
     },
     1, 1},
    {"DisposeOfPointerNeverAddedIsIgnored",
     [](Tollbeck::DisposeManager& manager, Log& log, Recorder& stray) {
         manager.Add(new Recorder(log, "1"));
         // stray is a stack object the manager never received; the test checks that its separate
         // log stays empty.
         manager.Dispose(&stray);
     },
     1, 1},
    {"DisposeAllTwiceRunsOnce",
     [](Tollbeck::DisposeManager& manager, Log& log, Recorder&) {
         manager.Add(new Recorder(log, "1"));
         manager.Add(new Recorder(log, "2"));
         manager.DisposeAll();
         // The second call must not add a second "disposing objects" line, since disposingLines is
         // 1.
         manager.DisposeAll();
     },
     1, 2},
    {"DestructorAfterDisposeAllDeletesNothingAgain",
     [](Tollbeck::DisposeManager& manager, Log& log, Recorder&) {
         Recorder* one = new Recorder(log, "1");
         manager.Add(one);
         // Object 1 may already have been ended by the manager's thread when DisposeAll runs.
         // Neither DisposeAll nor the destructor may end it a second time.
         manager.Dispose(one);
         manager.Add(new Recorder(log, "2"));
         manager.DisposeAll();
     },
     1, 2},
    {"DestructorEndsLiveObjects",
     [](Tollbeck::DisposeManager& manager, Log& log, Recorder&) {
         // No DisposeAll here: the manager's destructor alone must end all three objects.
         manager.Add(new Recorder(log, "1"));
         manager.Add(new Recorder(log, "2"));
         manager.Add(new Recorder(log, "3"));
     },
     1, 3},
};

}  // namespace

TEST(DisposeManagerTest, EachObjectEndsExactlyOnce)
{
    for (const IdempotenceRow& row : IdempotenceRows) {
        SCOPED_TRACE(row.label);
        // Each row gets a fresh Log, stray object and capture, so counts from one row never carry
        // into the next.
        Log log;
        Log strayLog;
        Recorder stray(strayLog, "stray");
        Testing::StdoutCapture capture;
        {
            Tollbeck::DisposeManager manager;
            row.scenario(manager, log, stray);
        }
        std::string output = capture.Finish();
        for (int i = 1; i <= row.objectCount; ++i) {
            std::string name = std::to_string(i);
            SCOPED_TRACE(name);
            EXPECT_EQ(1, log.Count(name, "dispose"));
            EXPECT_EQ(1, log.Count(name, "delete"));
        }
        // Exactly two events per object, e.g. 4 when objectCount is 2. Any extra dispose or delete
        // fails here even when the per-name counts pass.
        EXPECT_EQ(static_cast<size_t>(2 * row.objectCount), log.Events().size());
        EXPECT_TRUE(strayLog.Events().empty());
        int lines = 0;
        // Counts occurrences by searching again from one character past each hit.
        for (size_t at = output.find("disposing objects"); at != std::string::npos;
             at = output.find("disposing objects", at + 1))
            ++lines;
        EXPECT_EQ(row.disposingLines, lines) << output;
    }
}

// After DisposeAll, Add returns false and the object stays the caller's, as the manual Dispose and
// delete at the end show.
TEST(DisposeManagerTest, AddAfterDisposeAllIsRefused)
{
    Log log;
    Testing::StdoutCapture capture;
    Recorder* late = new Recorder(log, "late");
    {
        Tollbeck::DisposeManager manager;
        ASSERT_TRUE(manager.Add(new Recorder(log, "early")));
        manager.DisposeAll();
        EXPECT_FALSE(manager.Add(late));
        manager.Dispose(late);  // not held: ignored
    }
    capture.Finish();
    EXPECT_EQ(1, log.Count("early", "delete"));
    EXPECT_EQ(0, log.Count("late", "dispose"));
    EXPECT_EQ(0, log.Count("late", "delete"));
    // Refused, so still the caller's.
    late->Dispose();
    delete late;
    EXPECT_EQ(1, log.Count("late", "delete"));
}

// A manager that also tells the test each time DisposeAll reports a hanging object, and
// records the threads it terminated.
class HangWatchingManager : public Tollbeck::DisposeManager
{
public:
    // Passes the hang wait on to the base class. hangReported is a manual-reset event created
    // unsignalled, so once set it stays set for every later wait.
    explicit HangWatchingManager(uint32_t waitMilliseconds)
        : DisposeManager(waitMilliseconds), hangReported(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    // DisposeAll runs here while the derived overrides still exist; the handle is closed only
    // afterwards, because OnHang_ may still set it.
    ~HangWatchingManager() override
    {
        // Its own hooks must still be there for the last DisposeAll.
        DisposeAll();
        CloseHandle(hangReported);
    }

    HANDLE hangReported;
    // Objects whose ending thread was terminated, in the order reported; the test reads this after
    // DisposeAll returns.
    std::vector<Core::IDisposable*> terminated;

protected:
    // Keeps the base behaviour, which the tests expect to print the hang line, and then signals
    // the test.
    void OnHang_(Core::IDisposable* object) override
    {
        DisposeManager::OnHang_(object);
        SetEvent(hangReported);
    }
    // Replaces the base version entirely and only records the object.
    void OnThreadTerminated_(Core::IDisposable* object) override { terminated.push_back(object); }
};

TEST(DisposeManagerTest, HangingObjectIsNamedAndWaitedFor)
{
    // The blocking object holds the manager's thread until the test releases it, after the first
    // hang report. With a 1000 ms wait the object then ends before the manager gives up, so no
    // "giving up" line may appear.
    Log log;
    Testing::TestEvent entered;
    Testing::TestEvent release;
    Blocking* blocking = new Blocking(log, "blocking", entered.Handle(), release.Handle());
    // Cast before formatting, so the text is the base-class address the manager reports.
    const std::string pointer = PointerText(static_cast<Core::IDisposable*>(blocking));

    Testing::StdoutCapture capture;
    {
        // Long enough for the object to end once released after the first hang line: a
        // second wait without any end would give up on it.
        HangWatchingManager manager(1000);
        ASSERT_NE(nullptr, manager.hangReported);
        ASSERT_TRUE(manager.Add(blocking));
        ASSERT_TRUE(manager.Add(new Recorder(log, "after")));
        // DisposeAll runs on a second thread because it does not return while the blocking object
        // is held, and the test thread must stay free to release it.
        DisposeAllThread disposer(manager);
        ASSERT_TRUE(disposer.Started());
        EXPECT_TRUE(entered.Wait());
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(manager.hangReported, 20000));
        // The blocking object is being ended, the other one waits in the queue.
        EXPECT_EQ(2, manager.LiveCount());
        release.Set();
        // Join returns true only if DisposeAll finished within 20 s.
        EXPECT_TRUE(disposer.Join());
        EXPECT_EQ(0, manager.LiveCount());
    }
    std::string output = capture.Finish();

    // The hang line ends in a bare newline, while the other manager lines end in \r\n; the
    // searches keep that difference.
    EXPECT_TRUE(Contains(output, "DisposeManager() " + pointer + " hangs!\n")) << output;
    EXPECT_TRUE(Contains(output, "DisposeManager() wait over\r\n")) << output;
    EXPECT_FALSE(Contains(output, "giving up")) << output;
    EXPECT_FALSE(Contains(output, "WARNING")) << output;
    EXPECT_EQ(1, log.Count("blocking", "delete"));
    EXPECT_EQ(1, log.Count("after", "delete"));
}

// An object that never ends: DisposeAll names it, gives up on it and on what waits behind
// it, and terminates the thread stuck in it, telling the owner which object it was ending.
TEST(DisposeManagerTest, ThreadStuckInAnObjectIsTerminatedAndRecorded)
{
    Log log;
    Testing::TestEvent entered;
    // Never set: the object blocks until the thread is terminated (or 20 s, past the test).
    Testing::TestEvent release;
    Blocking* blocking = new Blocking(log, "blocking", entered.Handle(), release.Handle());
    const std::string pointer = PointerText(static_cast<Core::IDisposable*>(blocking));

    Testing::StdoutCapture capture;
    std::vector<Core::IDisposable*> terminated;
    {
        // A 50 ms wait makes the manager give up quickly on the object that never returns.
        HangWatchingManager manager(50);
        ASSERT_TRUE(manager.Add(blocking));
        ASSERT_TRUE(manager.Add(new Recorder(log, "behind")));
        // Dispose starts ending the blocking object before DisposeAll begins; entered confirms
        // that its thread is already stuck inside.
        manager.Dispose(blocking);
        ASSERT_TRUE(entered.Wait());
        manager.DisposeAll();
        // Copied while the manager is still alive, because its vector goes with it at the end of
        // the scope.
        terminated = manager.terminated;
        // Both objects still count as live: the stuck one never finished, and "behind" was given
        // up on.
        EXPECT_EQ(2, manager.LiveCount());
    }
    const std::string output = capture.Finish();

    ASSERT_EQ(1u, terminated.size());
    EXPECT_EQ(static_cast<Core::IDisposable*>(blocking), terminated[0]);
    EXPECT_TRUE(Contains(output, "DisposeManager() " + pointer + " hangs!\n")) << output;
    EXPECT_TRUE(Contains(output, "DisposeManager() giving up on 2 objects\r\n")) << output;
    EXPECT_TRUE(Contains(output, "WARNING: Terminating thread\r\n")) << output;
    // Nothing it gave up on was touched again.
    EXPECT_EQ(0, log.Count("blocking", "dispose"));
    EXPECT_EQ(0, log.Count("blocking", "delete"));
    EXPECT_EQ(0, log.Count("behind", "dispose"));
}

TEST(DisposeManagerTest, ThrowingObjectsDoNotStopTheOthers)
{
    // Exceptions from one object's Dispose or destructor must not stop the others. Every recorder
    // is disposed and deleted once, and each throwing object's address appears in the output.
    Log log;
    Testing::StdoutCapture capture;
    Core::IDisposable* throwsInDispose = new ThrowingDispose(log, "throwsInDispose");
    Core::IDisposable* throwsInDestructor = new ThrowingDestructor(log, "throwsInDestructor");
    {
        Tollbeck::DisposeManager manager;
        ASSERT_TRUE(manager.Add(new Recorder(log, "first")));
        ASSERT_TRUE(manager.Add(throwsInDispose));
        ASSERT_TRUE(manager.Add(new Recorder(log, "middle")));
        ASSERT_TRUE(manager.Add(throwsInDestructor));
        ASSERT_TRUE(manager.Add(new Recorder(log, "last")));
        manager.DisposeAll();
    }
    std::string output = capture.Finish();

    const char* names[] = {"first", "throwsInDispose", "middle", "throwsInDestructor", "last"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(1, log.Count(name, "dispose"));
        EXPECT_EQ(1, log.Count(name, "delete"));
    }
    EXPECT_TRUE(Contains(output, PointerText(throwsInDispose))) << output;
    EXPECT_TRUE(Contains(output, PointerText(throwsInDestructor))) << output;
    // The manager's thread still ends normally after both exceptions.
    EXPECT_TRUE(Contains(output, "DisposeManager::DisposeThread_() stopped\r\n")) << output;
}

namespace {

// 4 workers times 50 objects gives 200 objects added concurrently.
const int WorkerCount = 4;
const int ObjectsPerWorker = 50;

// Counts its own ends; each slot is touched only by the manager's thread.
class Counted : public Core::IDisposable
{
public:
    // Each object counts into its own slot, so no lock is needed. The slots are read only after
    // DisposeAll has returned.
    Counted(int* disposed, int* deleted) : disposed(disposed), deleted(deleted) {}
    ~Counted() override { ++*deleted; }
    void Dispose() override { ++*disposed; }

private:
    int* disposed;
    int* deleted;
};

// One worker's manager and result slots; the test zero-initialises them, so every count starts at
// 0.
struct WorkerContext
{
    Tollbeck::DisposeManager* manager;
    int disposed[ObjectsPerWorker];
    int deleted[ObjectsPerWorker];
    int refused;
};

// Adds objects and asks for the end of every other one at once, as connection callbacks do.
DWORD WINAPI AddAndDispose(void* parameter)
{
    auto* context = static_cast<WorkerContext*>(parameter);
    for (int i = 0; i < ObjectsPerWorker; ++i) {
        auto* object = new Counted(&context->disposed[i], &context->deleted[i]);
        // A refused object stays the worker's and is deleted here. None is expected, because
        // DisposeAll runs only after all workers have ended.
        if (!context->manager->Add(object)) {
            ++context->refused;
            delete object;
            continue;
        }
        // Even indices are ended at once and odd ones wait for DisposeAll: 25 of each per worker.
        if (i % 2 == 0)
            context->manager->Dispose(object);
    }
    return 0;
}

}  // namespace

TEST(DisposeManagerTest, ConcurrentAddAndDisposeEndEveryObjectOnce)
{
    Testing::StdoutCapture capture;
    // The empty braces zero every disposed and deleted slot and every refused counter.
    WorkerContext contexts[WorkerCount] = {};
    {
        Tollbeck::DisposeManager manager;
        HANDLE workers[WorkerCount];
        for (int w = 0; w < WorkerCount; ++w) {
            contexts[w].manager = &manager;
            workers[w] = CreateThread(nullptr, 0, AddAndDispose, &contexts[w], 0, nullptr);
            ASSERT_NE(nullptr, workers[w]);
        }
        // Waits up to 30 s for all four workers before DisposeAll, so no Add races with it.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(WorkerCount, workers, TRUE, 30000));
        for (HANDLE worker : workers)
            CloseHandle(worker);
        manager.DisposeAll();
    }
    capture.Finish();
    for (int w = 0; w < WorkerCount; ++w) {
        SCOPED_TRACE(w);
        EXPECT_EQ(0, contexts[w].refused);
        for (int i = 0; i < ObjectsPerWorker; ++i) {
            EXPECT_EQ(1, contexts[w].disposed[i]) << i;
            EXPECT_EQ(1, contexts[w].deleted[i]) << i;
        }
    }
}

namespace {

// Ends only once another object is being ended at the same moment, on another thread (or,
// when none comes within the bound, notes that none did).
class Overlapping : public Core::IDisposable
{
public:
    // State shared by every Overlapping object. overlapped is a manual-reset event; once a second
    // concurrent Dispose sets it, every later Dispose passes at once.
    struct Shared
    {
        HANDLE overlapped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Number of Dispose calls running right now, changed only with interlocked operations.
        volatile LONG inside = 0;
        // How many Dispose calls waited 10 s without finding a partner.
        volatile LONG alone = 0;
        Core::Mutex lock;
        std::vector<DWORD> threads;
        int deleted = 0;
        ~Shared() { CloseHandle(overlapped); }
    };

    explicit Overlapping(Shared& shared) : shared(shared) {}
    ~Overlapping() override
    {
        Core::MutexLock guard(shared.lock);
        ++shared.deleted;
    }
    void Dispose() override
    {
        {
            Core::MutexLock guard(shared.lock);
            shared.threads.push_back(GetCurrentThreadId());
        }
        // The caller that makes two Dispose calls run at once sets the event: with one call
        // waiting (inside is 1), a second one on another thread raises it to 2, and both go on.
        if (InterlockedIncrement(&shared.inside) >= 2)
            SetEvent(shared.overlapped);
        // Without a partner within 10 s, the call records it in alone and sets the event itself,
        // so the remaining calls do not stall in turn.
        if (WaitForSingleObject(shared.overlapped, 10000) != WAIT_OBJECT_0) {
            InterlockedIncrement(&shared.alone);
            SetEvent(shared.overlapped);
        }
        InterlockedDecrement(&shared.inside);
    }

private:
    Shared& shared;
};

}  // namespace

// A crowd is ended by more than one thread at once, each object still exactly once, and
// every thread is stopped afterwards.
TEST(DisposeManagerTest, CrowdIsEndedBySeveralThreadsAtOnce)
{
    // Ten times the manager's per-helper-thread figure; the test expects a crowd this size to
    // bring in helper threads.
    const int Objects = 10 * Tollbeck::DisposeManager::ObjectsPerHelperThread;
    Overlapping::Shared shared;
    Testing::StdoutCapture capture;
    {
        Tollbeck::DisposeManager manager;
        for (int i = 0; i < Objects; ++i)
            ASSERT_TRUE(manager.Add(new Overlapping(shared)));
        manager.DisposeAll();
        EXPECT_EQ(0, manager.LiveCount());
    }
    const std::string output = capture.Finish();

    // alone at 0 means every Dispose found another Dispose running at the same time.
    EXPECT_EQ(0, shared.alone) << "an object was ended while no other was";
    EXPECT_EQ(Objects, shared.deleted);
    ASSERT_EQ(static_cast<size_t>(Objects), shared.threads.size());
    // Distinct thread ids, found by linear search; there must be at least two, and at most the
    // manager's own thread plus MaximumHelperThreads.
    std::vector<DWORD> distinct;
    for (DWORD thread : shared.threads) {
        bool known = false;
        for (DWORD seen : distinct)
            known = known || seen == thread;
        if (!known)
            distinct.push_back(thread);
    }
    EXPECT_GT(distinct.size(), 1u);
    EXPECT_LE(distinct.size(), static_cast<size_t>(1 + Tollbeck::DisposeManager::MaximumHelperThreads));
    size_t stoppedLines = 0;
    for (size_t at = output.find("DisposeThread_() stopped"); at != std::string::npos;
         at = output.find("DisposeThread_() stopped", at + 1))
        ++stoppedLines;
    // One stop line per thread, the manager's own plus MaximumHelperThreads, so every helper was
    // started and then stopped.
    EXPECT_EQ(1u + Tollbeck::DisposeManager::MaximumHelperThreads, stoppedLines) << output;
    EXPECT_FALSE(Contains(output, "WARNING")) << output;
}
