#include "core/EventWaitHandle.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include "core/AutoResetEvent.h"
#include "core/ManualResetEvent.h"

namespace {

// An event whose creation failed: the handle is null.
class NullEvent : public Core::EventWaitHandle
{
public:
    NullEvent() : EventWaitHandle(nullptr) {}
};

// Sets the event from another thread once the test says go, or at once.
class Setter
{
public:
    Setter(Core::EventWaitHandle& target, Core::EventWaitHandle* go) : target(target), go(go)
    {
        thread = CreateThread(nullptr, 0, Run_, this, 0, nullptr);
    }
    ~Setter()
    {
        if (thread != nullptr) {
            WaitForSingleObject(thread, 10000);
            CloseHandle(thread);
        }
    }
    Setter(const Setter&) = delete;
    Setter& operator=(const Setter&) = delete;

    bool Started() const { return thread != nullptr; }

private:
    // Runs on the setter's own thread.
    static DWORD WINAPI Run_(void* parameter)
    {
        auto* self = static_cast<Setter*>(parameter);
        if (self->go != nullptr)
            self->go->WaitOne(10000);
        else
            Sleep(50);  // lets the test thread enter its wait first; not a timing assertion
        self->target.Set();
        return 0;
    }

    Core::EventWaitHandle& target;
    Core::EventWaitHandle* go;
    HANDLE thread;
};

struct ApcContext
{
    int runs = 0;
    HANDLE eventToSet = nullptr;
    Core::ManualResetEvent* ran = nullptr;
};

void CALLBACK CountingApc(ULONG_PTR parameter)
{
    auto* context = reinterpret_cast<ApcContext*>(parameter);
    ++context->runs;
    if (context->ran != nullptr)
        context->ran->Set();
    if (context->eventToSet != nullptr)
        SetEvent(context->eventToSet);
}

}  // namespace

TEST(EventWaitHandleTest, PollAnswersTheCurrentState)
{
    struct Row
    {
        const char* label;
        bool initialState;
    };
    const Row rows[] = {{"Signalled", true}, {"NotSignalled", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Core::ManualResetEvent event(row.initialState);
        ASSERT_NE(nullptr, event.Handle());
        EXPECT_EQ(row.initialState, event.WaitOne(0));
    }
}

TEST(EventWaitHandleTest, TimedWaitSucceedsWhenSetMeanwhile)
{
    Core::ManualResetEvent event(false);
    Setter setter(event, nullptr);
    ASSERT_TRUE(setter.Started());
    EXPECT_TRUE(event.WaitOne(10000));
}

TEST(EventWaitHandleTest, TimedWaitFailsAfterTheTime)
{
    Core::ManualResetEvent event(false);
    ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(event.WaitOne(100));
    ULONGLONG elapsed = GetTickCount64() - start;
    // Loose lower bound only (tick granularity): the wait really waited.
    EXPECT_GE(elapsed, 80u);
}

TEST(EventWaitHandleTest, NegativeTimeOtherThanInfiniteIsALongWait)
{
    Core::ManualResetEvent event(false);
    Setter setter(event, nullptr);
    ASSERT_TRUE(setter.Started());
    // -2 is about 49.7 days as unsigned: it must wait for the setter, not poll or fail.
    EXPECT_TRUE(event.WaitOne(-2));
}

TEST(EventWaitHandleTest, InfiniteWaitRunsQueuedApcsAndKeepsWaiting)
{
    Core::ManualResetEvent event(false);
    Core::ManualResetEvent apcRan(false);
    ApcContext context;
    context.ran = &apcRan;
    ASSERT_NE(0u, QueueUserAPC(CountingApc, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&context)))
        << "QueueUserAPC: " << GetLastError();
    // The event is set only after the APC has run inside the wait, so a wait that is
    // not alertable, or that ends on WAIT_IO_COMPLETION, would not answer true.
    Setter setter(event, &apcRan);
    ASSERT_TRUE(setter.Started());
    EXPECT_TRUE(event.WaitOne());
    EXPECT_EQ(1, context.runs);
}

TEST(EventWaitHandleTest, InfiniteWaitEndsWhenAnApcSetsTheEvent)
{
    Core::ManualResetEvent event(false);
    ApcContext context;
    context.eventToSet = event.Handle();
    ASSERT_NE(0u, QueueUserAPC(CountingApc, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&context)));
    EXPECT_TRUE(event.WaitOne(-1));
    EXPECT_EQ(1, context.runs);
}

TEST(EventWaitHandleTest, TimedWaitIsNotAlertable)
{
    Core::ManualResetEvent event(false);
    ApcContext context;
    ASSERT_NE(0u, QueueUserAPC(CountingApc, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(&context)));
    EXPECT_FALSE(event.WaitOne(50));
    EXPECT_EQ(0, context.runs);
    SleepEx(0, TRUE);  // runs the APC before context goes away
    EXPECT_EQ(1, context.runs);
}

TEST(EventWaitHandleTest, FailedWaitAnswersFalseAtOnce)
{
    struct Row
    {
        const char* label;
        int32_t milliseconds;
    };
    const Row rows[] = {{"Poll", 0}, {"Timed", 100}, {"Infinite", -1}, {"Long", -2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        NullEvent event;
        EXPECT_FALSE(event.WaitOne(row.milliseconds));
    }
    NullEvent event;
    EXPECT_FALSE(event.WaitOne());
    EXPECT_FALSE(event.Set());
    EXPECT_FALSE(event.Reset());
}

TEST(EventWaitHandleTest, DestructorClosesTheHandle)
{
    HANDLE handle = nullptr;
    {
        Core::AutoResetEvent event(false);
        handle = event.Handle();
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(handle, &flags));
    }
    DWORD flags = 0;
    EXPECT_FALSE(GetHandleInformation(handle, &flags));
}
