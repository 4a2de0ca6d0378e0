/*
 * Runs PackageInstaller with every package trusted and with InstallAndNote in place of the Windows
 * Installer, which records the bytes of the staged copy it is handed and can be held by the test
 * through its release event. Each test starts an installer over a scratch folder and enqueues
 * package files whose contents are their own names. Each Outcome's event then shows the answers:
 * arrival order on one installing thread, busy answers past QueueBound, StoppingCode at the stop,
 * and no install once a stop begins during the signature check.
 */
#include "updater/PackageInstaller.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/ManualResetEvent.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/SystemMessage.h"
#include "testing/UpdaterTestSupport.h"

using Testing::CoreStringText;
using Tollbeck::Updater::PackageInstaller;

namespace {

// The installer's stand-in: notes what it was handed (the staged copy's bytes) and whether
// another install ran at the same time, and waits for the test's release when it is asked to.
struct InstallerStandIn
{
    // Taken by InstallAndNote around every change to the fields below.
    std::mutex lock;
    std::vector<std::string> installed;  // the copies' bytes, in install order
    int running = 0;
    // Set only when an install enters while another is still counted in running, so one installing
    // thread keeps it false.
    bool overlapped = false;
    // Manual reset and never reset by the tests, so once the first install has begun, every later
    // wait on it returns at once.
    Core::ManualResetEvent entered{false};
    // Starts set so installs return at once; a test resets it to hold the install under way.
    Core::ManualResetEvent release{true};
};
// A global because InstallFunction is a plain function pointer and cannot capture; the fixture
// points it at its own member.
InstallerStandIn* standIn = nullptr;

UINT WINAPI InstallAndNote(LPCSTR packagePath, LPCSTR)
{
    {
        std::lock_guard<std::mutex> guard(standIn->lock);
        // Read before the increment: a second install entering during the first sees running at 1.
        standIn->overlapped = standIn->overlapped || standIn->running > 0;
        ++standIn->running;
        // packagePath is the staged copy, not the requester's file; since Package writes each name
        // as the content, installed lists names in install order.
        standIn->installed.push_back(Testing::ReadFileBytes(packagePath));
    }
    standIn->entered.Set();
    // The wait's result is ignored: after 60 s a held install succeeds anyway.
    standIn->release.WaitOne(60000);
    std::lock_guard<std::mutex> guard(standIn->lock);
    --standIn->running;
    return ERROR_SUCCESS;
}

// What a completion was told, and when.
struct Outcome
{
    bool called = false;
    bool installed = false;
    uint32_t code = 0;
    std::string message;
    DWORD thread = 0;
    Core::ManualResetEvent done{false};
};

PackageInstaller::Completion Into(Outcome& outcome)
{
    // Captures by reference, so each Outcome must outlive its answer; the tests keep them until
    // Stop(true) or until done is set.
    return [&outcome](bool installed, uint32_t code, const Core::String& message) {
        // A completion must run once; a second call fails the test on whichever thread runs it.
        EXPECT_FALSE(outcome.called) << "a completion ran twice";
        outcome.called = true;
        outcome.installed = installed;
        outcome.code = code;
        outcome.message = CoreStringText(message);
        // Lets the tests tell the installing thread from the calling thread.
        outcome.thread = GetCurrentThreadId();
        outcome.done.Set();
    };
}

// An installer over a scratch temporary folder, trusting every package, with the stand-in.
class InstallerFixture : public ::testing::Test
{
protected:
    InstallerFixture() : scratch(::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        standIn = &installs;
        // The staging folders, the copies and the installer logs are all made here.
        settings.tempFolder = scratch.Path().c_str();
        settings.verifyTrust = UpdaterTesting::TrustEverything;
        settings.installProduct = InstallAndNote;
    }
    ~InstallerFixture() override
    {
        // Clears the global so no later test reaches this fixture's members once they are gone.
        installs.release.Set();
        standIn = nullptr;
    }

    // A package file named name.msi holding its name.
    Core::String Package(const std::string& name)
    {
        const std::string path = scratch.Child(name + ".msi");
        Testing::WriteFileBytes(path, name);
        return path.c_str();
    }

    PackageInstaller::LogFunction Log()
    {
        return [this](uint16_t eventType, uint32_t, const Core::String& text) {
            std::lock_guard<std::mutex> guard(logLock);
            entries.push_back(std::to_string(eventType) + "/" + CoreStringText(text));
        };
    }

    Testing::ScratchFolder scratch;
    InstallerStandIn installs;
    PackageInstaller::Settings settings;
    std::mutex logLock;
    std::vector<std::string> entries;
    int terminations = 0;
};

class PackageInstallerTest : public InstallerFixture
{
};

}  // namespace

TEST_F(PackageInstallerTest, RequestsAreInstalledOneAtATimeInArrivalOrderOnTheInstallingThread)
{
    PackageInstaller installer(settings, Log(), [this]() { ++terminations; });
    ASSERT_EQ(1, installer.Start());
    // The first install waits, so the rest queue behind it.
    installs.release.Reset();
    Outcome outcomes[5];
    installer.Enqueue(Package("p0"), Into(outcomes[0]));
    // Waiting until p0 has entered the installer makes the arrival order fixed.
    ASSERT_TRUE(installs.entered.WaitOne(30000));
    for (int i = 1; i < 5; ++i)
        installer.Enqueue(Package("p" + std::to_string(i)), Into(outcomes[i]));
    // None answered while the first one runs: they wait without a thread of the caller's.
    EXPECT_FALSE(outcomes[4].done.WaitOne(200));
    installs.release.Set();
    for (Outcome& outcome : outcomes) {
        ASSERT_TRUE(outcome.done.WaitOne(30000));
        EXPECT_TRUE(outcome.installed);
        EXPECT_EQ(0u, outcome.code);
        EXPECT_EQ("", outcome.message);
        EXPECT_NE(GetCurrentThreadId(), outcome.thread);
        // Every answer comes on the same thread, and none on the test's.
        EXPECT_EQ(outcomes[0].thread, outcome.thread);
    }
    EXPECT_EQ(std::vector<std::string>({"p0", "p1", "p2", "p3", "p4"}), installs.installed);
    EXPECT_FALSE(installs.overlapped);
    // A package that is no ".msi" is answered with the pipe's code, nothing installed.
    const std::string other = scratch.Child("p.exe");
    Testing::WriteFileBytes(other, "exe");
    Outcome notAPackage;
    // The copy and the check pass, but the extension check returns with the Request's code,
    // NotAPackageCode, so installed stays at 5.
    installer.Enqueue(other.c_str(), Into(notAPackage));
    ASSERT_TRUE(notAPackage.done.WaitOne(30000));
    EXPECT_FALSE(notAPackage.installed);
    EXPECT_EQ(PackageInstaller::NotAPackageCode, notAPackage.code);
    EXPECT_EQ(5u, installs.installed.size());
    installer.Stop(true);
    EXPECT_EQ(0, terminations);
}

TEST_F(PackageInstallerTest, PastTheBoundARequestIsAnsweredBusyAtOnce)
{
    PackageInstaller installer(settings, Log(), [this]() { ++terminations; });
    ASSERT_EQ(1, installer.Start());
    installs.release.Reset();
    Outcome running;
    installer.Enqueue(Package("running"), Into(running));
    ASSERT_TRUE(installs.entered.WaitOne(30000));
    // The running request is already off the queue, so these QueueBound requests fill it exactly.
    std::vector<Outcome> waiting(PackageInstaller::QueueBound);
    const Core::String package = Package("waiting");
    for (Outcome& outcome : waiting)
        installer.Enqueue(package, Into(outcome));
    // The queue is full: the next request is refused on this thread, before Enqueue returns.
    Outcome busy;
    LARGE_INTEGER frequency = {};
    LARGE_INTEGER before = {};
    LARGE_INTEGER after = {};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    // Refused inside Enqueue: busy.called is already true when it returns.
    installer.Enqueue(package, Into(busy));
    QueryPerformanceCounter(&after);
    ASSERT_TRUE(busy.called);
    EXPECT_EQ(GetCurrentThreadId(), busy.thread);
    EXPECT_FALSE(busy.installed);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_BUSY), busy.code);
    EXPECT_EQ(Testing::SystemMessage(ERROR_BUSY), busy.message);
    // Timing is only printed, never asserted.
    printf("a request past %u waiting ones was answered busy in %.1f us\n",
           static_cast<unsigned>(PackageInstaller::QueueBound),
           1e6 * static_cast<double>(after.QuadPart - before.QuadPart) /
               static_cast<double>(frequency.QuadPart));
    for (const Outcome& outcome : waiting)
        EXPECT_FALSE(outcome.called);
    // Once they were taken, requests are queued again.
    installs.release.Set();
    // Once all of these are answered the queue is empty, so the next request is taken again.
    for (Outcome& outcome : waiting)
        ASSERT_TRUE(outcome.done.WaitOne(30000));
    Outcome later;
    installer.Enqueue(package, Into(later));
    ASSERT_TRUE(later.done.WaitOne(30000));
    EXPECT_TRUE(later.installed);
    installer.Stop(true);
    EXPECT_EQ(0, terminations);
}

TEST_F(PackageInstallerTest, StopAnswersEveryWaitingRequestAtOnceAndLetsTheInstallUnderWayEnd)
{
    PackageInstaller installer(settings, Log(), [this]() { ++terminations; });
    // Before the start no request is taken.
    Outcome early;
    // accepting is false before Start, so the answer comes on this thread.
    installer.Enqueue(Package("early"), Into(early));
    ASSERT_TRUE(early.called);
    EXPECT_EQ(PackageInstaller::StoppingCode, early.code);
    ASSERT_EQ(1, installer.Start());
    installs.release.Reset();
    Outcome running;
    installer.Enqueue(Package("running"), Into(running));
    ASSERT_TRUE(installs.entered.WaitOne(30000));
    // A caller waiting in Install gives up at its own quit event, at once; its request stays.
    const Core::String package = Package("waiting");
    // Set from the start, so Install's wait returns on the quit event and 7 and "sentinel" are
    // overwritten with StoppingCode and an empty message.
    Core::ManualResetEvent quit(true);
    uint32_t code = 7;
    Core::String message("sentinel");
    EXPECT_FALSE(installer.Install(package, code, message, quit.Handle()));
    EXPECT_EQ(PackageInstaller::StoppingCode, code);
    EXPECT_EQ("", CoreStringText(message));
    // One fewer, because Install's request still counts: together they fill the queue to
    // QueueBound.
    std::vector<Outcome> waiting(PackageInstaller::QueueBound - 1);
    for (Outcome& outcome : waiting)
        installer.Enqueue(package, Into(outcome));

    const ULONGLONG started = GetTickCount64();
    // Stop(false) answers every waiting request on this thread before it returns, Install's
    // abandoned one included, through its shared Answer.
    installer.Stop(false);
    const ULONGLONG answered = GetTickCount64() - started;
    for (const Outcome& outcome : waiting) {
        ASSERT_TRUE(outcome.called);
        EXPECT_EQ(GetCurrentThreadId(), outcome.thread);
        EXPECT_FALSE(outcome.installed);
        EXPECT_EQ(PackageInstaller::StoppingCode, outcome.code);
        EXPECT_EQ("", outcome.message);
    }
    // The install under way ends as installs end; then the thread is joined.
    EXPECT_FALSE(running.called);
    installs.release.Set();
    installer.Stop(true);
    const ULONGLONG stopped = GetTickCount64() - started;
    ASSERT_TRUE(running.called);
    EXPECT_TRUE(running.installed);
    printf("%u waiting requests answered %llu ms after the stop began; stopped after %llu ms\n",
           static_cast<unsigned>(PackageInstaller::QueueBound), static_cast<unsigned long long>(answered),
           static_cast<unsigned long long>(stopped));
    // Far below the default join time-out: the thread was joined, not terminated, hence no
    // terminations.
    EXPECT_LT(stopped, 10000u);
    EXPECT_EQ(1u, installs.installed.size());
    EXPECT_EQ(0, terminations);
    // Stopped: nothing more is taken.
    Outcome late;
    installer.Enqueue(package, Into(late));
    ASSERT_TRUE(late.called);
    EXPECT_EQ(PackageInstaller::StoppingCode, late.code);
}

TEST_F(PackageInstallerTest, PackageNotYetHandedToTheInstallerAtTheStopIsNotInstalled)
{
    // The signature check holds the install until the stop has begun.
    static Core::ManualResetEvent* checking = nullptr;
    static Core::ManualResetEvent* stopBegun = nullptr;
    Core::ManualResetEvent checkingEvent(false);
    Core::ManualResetEvent stopEvent(false);
    checking = &checkingEvent;
    stopBegun = &stopEvent;
    // Signals that the check has begun, then blocks it until the stop has started.
    settings.verifyTrust = [](HWND, GUID*, _WINTRUST_DATA*) -> LONG {
        checking->Set();
        stopBegun->WaitOne(30000);
        return 0;
    };
    PackageInstaller installer(settings, Log(), [this]() { ++terminations; });
    ASSERT_EQ(1, installer.Start());
    Outcome outcome;
    installer.Enqueue(Package("checked"), Into(outcome));
    ASSERT_TRUE(checkingEvent.WaitOne(30000));
    // The quit event is set while the check blocks and the request is already off the queue; after
    // the release, InstallNow sees the event before the installer and answers StoppingCode.
    installer.Stop(false);
    stopEvent.Set();
    installer.Stop(true);
    ASSERT_TRUE(outcome.called);
    EXPECT_FALSE(outcome.installed);
    EXPECT_EQ(PackageInstaller::StoppingCode, outcome.code);
    EXPECT_TRUE(installs.installed.empty());
    EXPECT_EQ(0, terminations);
    // The statics outlive these local events, so they are cleared before the events go.
    checking = nullptr;
    stopBegun = nullptr;
}
