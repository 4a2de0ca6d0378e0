/*
 * Drives ServiceHost in process through fake system calls and a scripted test object, then checks
 * the order of its acts against journal lines. FakeStartDispatcher runs the service entry on a
 * thread of its own, as the real dispatcher would, while the test thread plays the dispatcher by
 * calling the registered handler directly. FakeSetStatus turns each status report into a line and
 * checks its fields against the description last passed to Expecting. The fakes reach the test
 * through file-scope globals that the fixture resets, so only one test can run at a time. An
 * EndsService after each host stops a service still running when an assertion returns early.
 */
#include "service/ServiceHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ArgumentException.h"
#include "core/AutoResetEvent.h"
#include "core/Exception.h"
#include "core/ManualResetEvent.h"
#include "antispam/JunkwatchDescription.h"
#include "coordinator/VantrelMailServiceDescription.h"
#include "core/MutexLock.h"
#include "service/CommandLine.h"
#include "updater/RadidozArozAdarodeDescription.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/ServiceManagerRecorder.h"
#include "testing/StdoutCapture.h"

namespace {

using Action = Tollbeck::ServiceSwitch::Action;
using Description = Tollbeck::ServiceDescription;

// The upper bound, in milliseconds, of every wait in this file: a hung host fails its test instead
// of blocking the run.
const DWORD WaitLimit = 10000;

// What the host did, in order: status reports, object calls, debugger output, dispatches.
// Written from the service's thread and the test's thread.
class Journal
{
public:
    // The event is set after the lock is released, so a WaitFor woken by it can read the lines at
    // once.
    void Add(const std::string& line)
    {
        {
            Core::MutexLock lock(journalLock);
            lines.push_back(line);
        }
        changed.Set();
    }
    // Answers a copy taken under the lock, which the caller can search while the service thread
    // keeps adding.
    std::vector<std::string> Lines()
    {
        Core::MutexLock lock(journalLock);
        return lines;
    }
    // Reports that only advance the checkpoint of a pending state come from a timer, so
    // they are kept apart from the lines, whose order they would make uncertain.
    void AddProgress(const std::string& line)
    {
        {
            Core::MutexLock lock(journalLock);
            progress.push_back(line);
        }
        changed.Set();
    }
    std::vector<std::string> Progress()
    {
        Core::MutexLock lock(journalLock);
        return progress;
    }
    // True once the line is in the journal (or among the progress reports), waiting at most
    // WaitLimit.
    bool WaitFor(const std::string& line, bool amongProgress = false)
    {
        // The loop rereads, searches, then waits only for what is left of WaitLimit; after 4000 ms
        // it waits at most 6000. Because changed is auto-reset and has one waiter, an Add that
        // lands between the read and the wait leaves it set, so that line is not missed. The
        // unsigned subtraction stays right across a GetTickCount wrap.
        DWORD start = GetTickCount();
        for (;;) {
            std::vector<std::string> now = amongProgress ? Progress() : Lines();
            if (std::find(now.begin(), now.end(), line) != now.end()) {
                return true;
            }
            DWORD spent = GetTickCount() - start;
            if (spent >= WaitLimit) {
                return false;
            }
            changed.WaitOne(static_cast<int32_t>(WaitLimit - spent));
        }
    }

private:
    Core::Mutex journalLock;
    std::vector<std::string> lines;     // guarded by journalLock
    std::vector<std::string> progress;  // guarded by journalLock
    Core::AutoResetEvent changed{false};
};

// The fake system and the test object reach the test through these; one test at a time.
Journal* journal = nullptr;
// The control handler the host registered, captured by FakeRegisterHandler; the tests call it as
// the dispatcher would.
LPHANDLER_FUNCTION handler = nullptr;
// The thread FakeStartDispatcher made for the service entry; null when none runs. ServiceEnded and
// the fixture destructor close it.
HANDLE serviceThread = nullptr;
// The test thread's id, so StopObject can tell a stop made by the handler, or by the console run,
// from one made on the service thread.
DWORD dispatcherThreadId = 0;
// Fails makes registration answer null with ERROR_ACCESS_DENIED as its last error.
// StopArrivesFirst calls the handler with a stop before the handle is returned, so the stop lands
// before the host holds a status handle.
enum class Registration
{
    Succeeds,
    Fails,
    StopArrivesFirst
} registration = Registration::Succeeds;
// FakeKeyWaiting answers no while this is above 0 before its decrement; 2 gives no, no, then yes,
// which is three key checks.
int keyChecksBeforeKey = 0;
// Set by Expecting and read by FakeSetStatus; the next field is set the same way.
DWORD expectedWaitHint = 0;              // of the description the host runs
bool expectedStopWhileStarting = false;  // of the description the host runs

// A journal of its own for one run (a table's row): the fakes write to it while it lives,
// then to the journal they wrote to before.
class RowJournal : public Journal
{
public:
    // Rows nest: the previous journal is restored on destruction, so lines written after the row
    // go back to the fixture's journal.
    RowJournal() : previous(journal) { journal = this; }
    ~RowJournal() { journal = previous; }

private:
    Journal* previous;
};

// How the test object behaves in one run; the fixture constructor resets it to a plain object that
// starts.
struct ObjectScript
{
    enum class Throw
    {
        Nothing,
        ArgumentPointer,
        CoreValue,
        CharText,
        StdException,
        Int
    } startThrows;
    // What start answers when it throws nothing.
    bool startAnswer;
    bool createThrows;
    // creating and proceed together hold create in flight, so a test can send controls while the
    // host is still making the object.
    Core::ManualResetEvent* creating;  // set when create begins; null: not watched
    Core::ManualResetEvent* proceed;   // create waits for it; null: no wait
    HANDLE wake;
    // Holds a stop back, so the STOP_PENDING timer has time to advance.
    Core::ManualResetEvent* stopProceed;  // stop waits for it; null: no wait
    // Makes start block until the event handed to WatchStop is set, to show that the host's stop
    // event reaches a start that is running.
    bool startWatchesStop;                // start waits for the stop event watchStop handed over
} script;

// Reset by the fixture; it stays null unless the host calls watchStop.
HANDLE watchedStop = nullptr;  // what the host handed to WatchStop

struct ServiceThreadArguments
{
    LPSERVICE_MAIN_FUNCTIONW entry;
};

// Runs the entry with one argument, as the dispatcher does, so service runs journal "create 1",
// while the console run journals "create 0".
DWORD WINAPI ServiceThread(void* parameter)
{
    auto entry = reinterpret_cast<LPSERVICE_MAIN_FUNCTIONW>(parameter);
    wchar_t name[] = L"Test";
    LPWSTR argv[] = {name};
    entry(1, argv);
    return 0;
}

// Unlike the real dispatcher, it returns at once, so Main returns while the service entry runs on
// its thread. It also checks the table's terminating entry.
BOOL WINAPI FakeStartDispatcher(const SERVICE_TABLE_ENTRYW* table)
{
    journal->Add("dispatch " + std::string(table[0].lpServiceName,
                                           table[0].lpServiceName + wcslen(table[0].lpServiceName)));
    EXPECT_EQ(nullptr, table[1].lpServiceName);
    // The entry's address travels as the thread parameter.
    serviceThread =
        CreateThread(nullptr, 0, ServiceThread, reinterpret_cast<void*>(table[0].lpServiceProc), 0, nullptr);
    return serviceThread != nullptr;
}

// Registration never fails unless the test asks it to. In the StopArrivesFirst case the stop sets
// the host's stop event, but it is not reported, because the host's state is still STOPPED.
SERVICE_STATUS_HANDLE WINAPI FakeRegisterHandler(LPCWSTR, LPHANDLER_FUNCTION function)
{
    if (registration == Registration::Fails) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    handler = function;
    if (registration == Registration::StopArrivesFirst) {
        function(SERVICE_CONTROL_STOP);
    }
    // A non-null handle; FakeSetStatus checks that every report carries this same value.
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5eed);
}

// States and exit codes are printed as their Windows numbers: 1 STOPPED, 2 START_PENDING, 3
// STOP_PENDING, 4 RUNNING, and 1062 the ERROR_SERVICE_NOT_ACTIVE of a failed start. A pending
// report under a wait hint must carry the hint and a checkpoint of at least 1. Any other report
// has checkpoint 0, and a hint there may only be StopWaitHint on STOP_PENDING.
BOOL WINAPI FakeSetStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    EXPECT_EQ(reinterpret_cast<SERVICE_STATUS_HANDLE>(0x5eed), handle);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), status->dwServiceType);
    const bool pending =
        status->dwCurrentState == SERVICE_START_PENDING || status->dwCurrentState == SERVICE_STOP_PENDING;
    const bool progressing = pending && expectedWaitHint != 0;
    if (progressing) {
        EXPECT_EQ(expectedWaitHint, status->dwWaitHint);
        EXPECT_GE(status->dwCheckPoint, 1u);
    } else {
        EXPECT_EQ(0u, status->dwCheckPoint);
        // Only the stop the wake handle begins has a wait hint then; the journal shows it.
        if (status->dwWaitHint != 0) {
            EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), status->dwCurrentState);
            EXPECT_EQ(static_cast<DWORD>(Tollbeck::ServiceHost::StopWaitHint), status->dwWaitHint);
        }
    }
    // Follows the host's rule: START_PENDING accepts nothing unless the description takes a stop
    // while starting.
    DWORD accepts = status->dwCurrentState == SERVICE_START_PENDING && !expectedStopWhileStarting
                        ? 0
                        : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    EXPECT_EQ(accepts, status->dwControlsAccepted);
    std::string line = "status " + std::to_string(status->dwCurrentState) + " exit " +
                       std::to_string(status->dwWin32ExitCode);
    // Only the wake handle's STOP_PENDING gets here, giving "status 3 exit 0 hint 30000".
    if (!progressing && status->dwWaitHint != 0) {
        line += " hint " + std::to_string(status->dwWaitHint);
    }
    // A checkpoint above 1 can only come from the progress timer, whose timing is uncertain, so it
    // goes to the progress list. With a 300 ms hint, the first START_PENDING becomes the line
    // "status 2 exit 0" and the timer's next report becomes "status 2 exit 0 checkpoint 2".
    if (progressing && status->dwCheckPoint > 1) {
        journal->AddProgress(line + " checkpoint " + std::to_string(status->dwCheckPoint));
    } else {
        journal->Add(line);
    }
    return TRUE;
}

void WINAPI FakeDebugOutput(LPCWSTR text)
{
    journal->Add("debug " + std::string(text, text + wcslen(text)));
}

int FakeKeyWaiting()
{
    journal->Add("key check");
    // The check compares before it decrements; with 2 it answers 0, 0, then 1.
    return keyChecksBeforeKey-- <= 0;
}

int FakeReadKey()
{
    journal->Add("read key");
    // The host ignores what _getch answers, so any value does.
    return -1;
}

// In the field order of SystemCalls.
const Tollbeck::ServiceHost::SystemCalls FakeCalls = {FakeStartDispatcher, FakeRegisterHandler, FakeSetStatus,
                                                      FakeDebugOutput,     FakeKeyWaiting,      FakeReadKey};

// The test object: notes each call, and on which side stop ran.
struct TestObject
{
};

// creating is set before the wait on proceed, so the test knows the host is inside create and in
// START_PENDING. A throwing create writes no "create" line and returns no object, so nothing is
// destroyed either.
void* CreateObject(DWORD argc, LPWSTR* argv)
{
    if (script.creating) {
        script.creating->Set();
    }
    if (script.proceed) {
        EXPECT_TRUE(script.proceed->WaitOne(WaitLimit));
    }
    if (script.createThrows) {
        throw Core::Exception("create refused");
    }
    journal->Add("create " + std::to_string(argc));
    // Deleted by DestroyObject; each "create" line in a passing run is matched by a "destroy".
    return new TestObject;
}

void WatchStop(void*, HANDLE stopEvent)
{
    journal->Add("watch stop");
    watchedStop = stopEvent;
}

// Each Throw value is a different kind of exception, and the host must treat every one as a failed
// start. The pointer case is deleted by the host's Guarded.
bool StartObject(void*)
{
    journal->Add("start");
    if (script.startWatchesStop) {
        // The event is the one the host handed over; it is set only by a stop or shutdown control.
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watchedStop, WaitLimit));
        journal->Add("start saw the stop");
    }
    switch (script.startThrows) {
    case ObjectScript::Throw::Nothing:
        break;
    case ObjectScript::Throw::ArgumentPointer:
        throw new Core::ArgumentException("Illegal enum value: 38.");
    case ObjectScript::Throw::CoreValue:
        throw Core::Exception("by value");
    case ObjectScript::Throw::CharText:
        throw "plain text";
    case ObjectScript::Throw::StdException:
        throw std::runtime_error("standard");
    case ObjectScript::Throw::Int:
        throw 7;
    }
    return script.startAnswer;
}

void StopObject(void*)
{
    if (script.stopProceed) {
        EXPECT_TRUE(script.stopProceed->WaitOne(WaitLimit));
    }
    // The line tells which thread ran stop: the test thread, standing in for the dispatcher, or
    // the service's own thread.
    journal->Add(GetCurrentThreadId() == dispatcherThreadId ? "stop on the dispatcher"
                                                            : "stop on the service");
}

void DestroyObject(void* object)
{
    journal->Add("destroy");
    delete static_cast<TestObject*>(object);
}

HANDLE WakeHandle(void*)
{
    return script.wake;
}

// Set by the fixture to a file in the test's scratch folder.
std::string scratchLogPath;
Core::String ScratchLogPath()
{
    return scratchLogPath.c_str();
}
// Throws by pointer, as GetSpecialFolderPath is said to, so the host must swallow it and lose only
// the log line.
Core::String ThrowingLogPath()
{
    throw new Core::ArgumentException("Illegal enum value: 38.");
}

// Records the winning switch with its value: a chosen "/hash:" with value x gives "program
// /hash:x", and "/help", which has no value, gives "program /help".
void RecordProgramSwitch(const Tollbeck::CommandLine& commandLine, const Tollbeck::ServiceSwitch& chosen)
{
    std::string line = std::string("program ") + chosen.text;
    Core::String value = commandLine.Value(chosen.text);
    // value[0] is taken only for a non-empty value, and exactly Length() characters are appended.
    line.append(value.Length() > 0 ? &value[0] : "", value.Length());
    journal->Add(line);
}

// The same object calls serve every description; the wake handle comes from the script.
const Description::ObjectCalls Calls = {CreateObject, StartObject, StopObject, DestroyObject, WakeHandle};

// The three programs' own descriptions, with the test object (and a scratch service log, and
// the updater's tools recorded).
Description WithTestCalls(Description description)
{
    // Only fields already set are replaced, so a description without a log path or a program
    // switch keeps its null, and the host's null paths are still tested.
    if (description.serviceLogPath) {
        description.serviceLogPath = ScratchLogPath;
    }
    if (description.programSwitch) {
        description.programSwitch = RecordProgramSwitch;
    }
    return description;
}
// Calls is defined above in this file, so it is ready when these are built.
const Description Coordinator = WithTestCalls(Tollbeck::Service::VantrelMailServiceDescription(Calls));
const Description Antispam = WithTestCalls(Tollbeck::Antispam::JunkwatchDescription(Calls));
const Description Updater = WithTestCalls(Tollbeck::Updater::RadidozArozAdarodeDescription(Calls));

// The host still lets the control handler stop the object, as no program asks any more.
Description HandlerStopsShape()
{
    // No START_PENDING report and no wait hint, so its journals have no "status 2" and no progress
    // lines; the handler stops the object.
    Description description = Coordinator;
    description.reportsStartPending = false;
    description.pendingWaitHint = 0;
    description.stopSide = Description::StopSide::ControlHandler;
    return description;
}
const Description HandlerStops = HandlerStopsShape();

// The description a host is about to run; its status reports are checked against it.
const Description& Expecting(const Description& description)
{
    // Must be called for each host before its first report, since FakeSetStatus checks every
    // report against these two values.
    expectedWaitHint = description.pendingWaitHint;
    expectedStopWhileStarting = description.acceptsStopWhileStarting;
    return description;
}

// Declared right after a host: a service still running when a test returns early is stopped
// before its host goes.
struct EndsService
{
    // Declared after the host, so it is destroyed before the host. It sends a stop only to a
    // service thread still running, then waits; closing the handle is left to the fixture.
    ~EndsService()
    {
        if (serviceThread && WaitForSingleObject(serviceThread, 0) != WAIT_OBJECT_0 && handler) {
            handler(SERVICE_CONTROL_STOP);
            WaitForSingleObject(serviceThread, WaitLimit);
        }
    }
};

class ServiceHostTest : public ::testing::Test
{
protected:
    // Each test starts from reset globals and a scratch folder named after itself.
    ServiceHostTest() : scratch(::testing::UnitTest::GetInstance()->current_test_info()->name())
    {
        journal = &entries;
        handler = nullptr;
        serviceThread = nullptr;
        // Controls and console runs happen on this thread, so a stop made there journals "stop on
        // the dispatcher".
        dispatcherThreadId = GetCurrentThreadId();
        registration = Registration::Succeeds;
        keyChecksBeforeKey = 0;
        script = ObjectScript{
            ObjectScript::Throw::Nothing, true, false, nullptr, nullptr, nullptr, nullptr, false};
        watchedStop = nullptr;
        scratchLogPath = scratch.Child("QuenfoldSvc.log");
    }
    ~ServiceHostTest() override
    {
        // Each test ends its service; one still running here is a failure of the test.
        if (serviceThread) {
            // Waiting here also keeps a late service thread from writing to a journal that is
            // about to go.
            EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(serviceThread, WaitLimit));
            CloseHandle(serviceThread);
        }
        journal = nullptr;
    }

    // Runs the program with no switch: the (fake) dispatcher starts the service entry.
    void StartService(Tollbeck::ServiceHost& host)
    {
        // With no arguments no switch wins, so Main runs the (fake) dispatcher and answers 0 at
        // once.
        EXPECT_EQ(0, host.Main({}));
        ASSERT_NE(nullptr, serviceThread);
    }
    // True once the service entry has returned, waiting at most WaitLimit; its thread handle
    // is then closed, so that a next run may start.
    bool ServiceEnded()
    {
        if (WaitForSingleObject(serviceThread, WaitLimit) != WAIT_OBJECT_0) {
            return false;
        }
        // Cleared so that EndsService and the fixture destructor do not touch a finished thread.
        CloseHandle(serviceThread);
        serviceThread = nullptr;
        return true;
    }

    Journal entries;
    Testing::ScratchFolder scratch;
    Testing::ServiceManagerRecorder manager;
};

// An interrogation while RUNNING repeats "status 4". The stop's STOP_PENDING comes from the
// handler, and STOPPED comes last, after destroy. In the HandlerStops row, stop runs on the
// dispatcher and no START_PENDING is reported.
TEST_F(ServiceHostTest, StartStopAndInterrogateInEachShape)
{
    struct Row
    {
        const char* label;
        const Description* description;
        std::vector<std::string> expected;
    } rows[] = {
        {"coordinator: START_PENDING first, the entry stops the object",
         &Coordinator,
         {"dispatch VantrelMailSvc", "status 2 exit 0", "create 1", "start", "status 4 exit 0",
          "status 4 exit 0", "status 3 exit 0", "stop on the service", "destroy", "status 1 exit 0"}},
        {"the handler stops the object",
         &HandlerStops,
         {"dispatch VantrelMailSvc", "create 1", "start", "status 4 exit 0", "status 4 exit 0",
          "status 3 exit 0", "stop on the dispatcher", "destroy", "status 1 exit 0"}},
        {"anti-spam: START_PENDING first, the entry stops the object",
         &Antispam,
         {"dispatch VantrelQuenfold", "status 2 exit 0", "create 1", "start", "status 4 exit 0",
          "status 4 exit 0", "status 3 exit 0", "stop on the service", "destroy", "status 1 exit 0"}},
        {"updater",
         &Updater,
         {"dispatch VantrelMailUpdate", "status 2 exit 0", "create 1", "start", "status 4 exit 0",
          "status 4 exit 0", "status 3 exit 0", "stop on the service", "destroy", "status 1 exit 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RowJournal fresh;
        {
            Tollbeck::ServiceHost host(Expecting(*row.description), manager, FakeCalls);
            EndsService ends;
            StartService(host);
            // Waiting for RUNNING first keeps the interrogation from answering START_PENDING.
            ASSERT_TRUE(fresh.WaitFor("status 4 exit 0"));
            handler(SERVICE_CONTROL_INTERROGATE);
            handler(SERVICE_CONTROL_STOP);
            ASSERT_TRUE(ServiceEnded());
        }
        EXPECT_EQ(row.expected, fresh.Lines());
    }
}

TEST_F(ServiceHostTest, SlowStartAndStopReportPendingWithTheWaitHintAndAdvancingCheckpoints)
{
    Description description = Coordinator;
    // 300 / 3 gives the timer's 100 ms interval.
    description.pendingWaitHint = 300;  // a checkpoint every 100 ms
    Core::ManualResetEvent creating(false);
    Core::ManualResetEvent proceed(false);
    Core::ManualResetEvent stopProceed(false);
    script.creating = &creating;
    script.proceed = &proceed;
    script.stopProceed = &stopProceed;
    {
        Tollbeck::ServiceHost host(Expecting(description), manager, FakeCalls);
        EndsService ends;
        StartService(host);
        ASSERT_TRUE(creating.WaitOne(WaitLimit));
        // Checkpoint 3 proves two timer reports while create is held.
        ASSERT_TRUE(entries.WaitFor("status 2 exit 0 checkpoint 3", true));
        proceed.Set();
        ASSERT_TRUE(entries.WaitFor("status 4 exit 0"));
        // The handler answers at once; a stop that takes its time shows progress too.
        handler(SERVICE_CONTROL_STOP);
        ASSERT_TRUE(entries.WaitFor("status 3 exit 0 checkpoint 3", true));
        stopProceed.Set();
        ASSERT_TRUE(ServiceEnded());
    }
    EXPECT_EQ((std::vector<std::string>{"dispatch VantrelMailSvc", "status 2 exit 0", "create 1", "start",
                                        "status 4 exit 0", "status 3 exit 0", "stop on the service",
                                        "destroy", "status 1 exit 0"}),
              entries.Lines());
    // Each pending report after the first of its state carries the next checkpoint.
    for (const char* state : {"status 2 ", "status 3 "}) {
        SCOPED_TRACE(state);
        std::vector<std::string> reports;
        for (const std::string& line : entries.Progress()) {
            // "status 2 " and "status 3 " are both 9 characters long.
            if (line.compare(0, 9, state) == 0) {
                reports.push_back(line);
            }
        }
        ASSERT_GE(reports.size(), 2u);
        for (size_t i = 0; i < reports.size(); ++i) {
            // Checkpoint 1 went to the lines, so the i-th timer report carries i + 2; a missing or
            // repeated checkpoint fails this.
            EXPECT_EQ(state + std::string("exit 0 checkpoint ") + std::to_string(i + 2), reports[i]);
        }
    }
}

// Deleting the log first leaves only this row's line in it. The second 1062 is the late
// interrogation: the host answers the exit code of its last report. When construction throws,
// create returns no object, so there is no "create" and no "destroy", but the log line is still
// written.
TEST_F(ServiceHostTest, AnyFailedStartEndsStoppedWith1062AndWritesTheLine)
{
    struct Row
    {
        const char* label;
        ObjectScript::Throw startThrows;
        bool startAnswer;
        bool createThrows;
        bool created;
    } rows[] = {
        {"start answers false", ObjectScript::Throw::Nothing, false, false, true},
        {"ArgumentException by pointer", ObjectScript::Throw::ArgumentPointer, true, false, true},
        {"Core exception by value", ObjectScript::Throw::CoreValue, true, false, true},
        {"plain text", ObjectScript::Throw::CharText, true, false, true},
        {"std::exception", ObjectScript::Throw::StdException, true, false, true},
        {"anything else", ObjectScript::Throw::Int, true, false, true},
        {"construction throws", ObjectScript::Throw::Nothing, true, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DeleteFileA(scratchLogPath.c_str());
        RowJournal fresh;
        script.startThrows = row.startThrows;
        script.startAnswer = row.startAnswer;
        script.createThrows = row.createThrows;
        {
            Tollbeck::ServiceHost host(Expecting(Coordinator), manager, FakeCalls);
            EndsService ends;
            StartService(host);
            ASSERT_TRUE(ServiceEnded());
            // A late interrogation gives the exit code again.
            handler(SERVICE_CONTROL_INTERROGATE);
        }
        std::vector<std::string> expected = {"dispatch VantrelMailSvc", "status 2 exit 0"};
        if (row.created) {
            expected.insert(expected.end(), {"create 1", "start", "destroy"});
        }
        expected.insert(expected.end(), {"status 1 exit 1062", "status 1 exit 1062"});
        EXPECT_EQ(expected, fresh.Lines());
        // The host appends the description's start-failure line only when a log path is also set.
        EXPECT_EQ("pVantrelService->Start() FAILED\r\n", Testing::ReadFileBytes(scratchLogPath));
    }
}

TEST_F(ServiceHostTest, FailedStartIsAppendedToTheLogAndKeepsWhatWasThere)
{
    // The log is appended to, never replaced.
    Testing::WriteFileBytes(scratchLogPath, "earlier\r\n");
    script.startAnswer = false;
    Tollbeck::ServiceHost host(Expecting(Coordinator), manager, FakeCalls);
    EndsService ends;
    StartService(host);
    ASSERT_TRUE(ServiceEnded());
    EXPECT_EQ("earlier\r\npVantrelService->Start() FAILED\r\n", Testing::ReadFileBytes(scratchLogPath));
}

// Without a log path the failed start is written nowhere, and STOPPED is reported once.
TEST_F(ServiceHostTest, FailedStartInAShapeWithoutLogWritesNothingAndReportsOnce)
{
    script.startAnswer = false;
    Tollbeck::ServiceHost host(Expecting(Antispam), manager, FakeCalls);
    EndsService ends;
    StartService(host);
    ASSERT_TRUE(ServiceEnded());
    EXPECT_EQ((std::vector<std::string>{"dispatch VantrelQuenfold", "status 2 exit 0", "create 1", "start",
                                        "destroy", "status 1 exit 1062"}),
              entries.Lines());
}

// Guarded catches the path's throw, so only the log line is lost, and STOPPED with 1062 is still
// the last report.
TEST_F(ServiceHostTest, LogPathThatThrowsCostsOnlyTheLine)
{
    Description description = Coordinator;
    description.serviceLogPath = ThrowingLogPath;
    script.startAnswer = false;
    Tollbeck::ServiceHost host(Expecting(description), manager, FakeCalls);
    EndsService ends;
    StartService(host);
    ASSERT_TRUE(ServiceEnded());
    std::vector<std::string> lines = entries.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("status 1 exit 1062", lines.back());
}

// 00000005 is the ERROR_ACCESS_DENIED the fake sets, formatted with %08lX. The host returns before
// any status report, so the dispatch is the only journal line.
TEST_F(ServiceHostTest, FailedHandlerRegistrationGoesToTheLogOrTheDebuggerOutput)
{
    registration = Registration::Fails;
    {
        Tollbeck::ServiceHost host(Expecting(Coordinator), manager, FakeCalls);
        EndsService ends;
        StartService(host);
        ASSERT_TRUE(ServiceEnded());
    }
    EXPECT_EQ("RegisterServiceCtrlHandler() failed 00000005\r\n", Testing::ReadFileBytes(scratchLogPath));
    EXPECT_EQ((std::vector<std::string>{"dispatch VantrelMailSvc"}), entries.Lines());

    RowJournal fresh;
    {
        Tollbeck::ServiceHost host(Expecting(Updater), manager, FakeCalls);
        EndsService ends;
        StartService(host);
        ASSERT_TRUE(ServiceEnded());
    }
    EXPECT_EQ((std::vector<std::string>{"dispatch VantrelMailUpdate",
                                        "debug RegisterServiceCtrlHandler() failed 00000005"}),
              fresh.Lines());
}

// The stop event is already set when the entry checks it, so create is skipped. No RUNNING is
// reported, the wait returns at once, and no STOP_PENDING follows, because the stop was requested.
// Only START_PENDING and STOPPED with exit code 0 are left.
TEST_F(ServiceHostTest, StopBeforeTheObjectExistsEndsWithoutMakingIt)
{
    registration = Registration::StopArrivesFirst;
    Tollbeck::ServiceHost host(Expecting(Antispam), manager, FakeCalls);
    EndsService ends;
    StartService(host);
    ASSERT_TRUE(ServiceEnded());
    EXPECT_EQ((std::vector<std::string>{"dispatch VantrelQuenfold", "status 2 exit 0", "status 1 exit 0"}),
              entries.Lines());
}

// In the first row, the stop reports STOP_PENDING and the interrogation answers it again. The
// object is never published, so RUNNING is never said, and the entry stops it. In the HandlerStops
// row, the handler finds nothing published and takes nothing. In the Updater row, the
// interrogation answers START_PENDING, so "status 2" appears twice.
TEST_F(ServiceHostTest, ControlsWhileTheObjectIsMade)
{
    struct Row
    {
        const char* label;
        const Description* description;
        std::vector<DWORD> controls;  // sent while the object is being made
        bool runs;                    // then it runs, until a stop
        std::vector<std::string> expected;
    } rows[] = {
        {"a stop: the object is stopped once started and RUNNING is never said",
         &Coordinator,
         {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE},
         false,
         {"dispatch VantrelMailSvc", "status 2 exit 0", "status 3 exit 0", "status 3 exit 0", "create 1",
          "start", "stop on the service", "destroy", "status 1 exit 0"}},
        {"a stop where the handler stops: the entry stops the object it never published",
         &HandlerStops,
         {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE},
         false,
         {"dispatch VantrelMailSvc", "status 3 exit 0", "status 3 exit 0", "create 1", "start",
          "stop on the service", "destroy", "status 1 exit 0"}},
        {"an interrogation answers START_PENDING",
         &Updater,
         {SERVICE_CONTROL_INTERROGATE},
         true,
         {"dispatch VantrelMailUpdate", "status 2 exit 0", "status 2 exit 0", "create 1", "start",
          "status 4 exit 0", "status 3 exit 0", "stop on the service", "destroy", "status 1 exit 0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RowJournal fresh;
        Core::ManualResetEvent creating(false);
        Core::ManualResetEvent proceed(false);
        script.creating = &creating;
        script.proceed = &proceed;
        {
            Tollbeck::ServiceHost host(Expecting(*row.description), manager, FakeCalls);
            EndsService ends;
            StartService(host);
            ASSERT_TRUE(creating.WaitOne(WaitLimit));
            for (DWORD control : row.controls) {
                // Each control runs on the test thread while create is held on the service thread.
                handler(control);
            }
            proceed.Set();
            if (row.runs) {
                ASSERT_TRUE(fresh.WaitFor("status 4 exit 0"));
                handler(SERVICE_CONTROL_STOP);
            }
            ASSERT_TRUE(ServiceEnded());
        }
        EXPECT_EQ(row.expected, fresh.Lines());
    }
}

// Start blocks on the handed event, so the stop comes while start is still running. The service
// still ends STOPPED with exit code 0, and the entry stops the object.
TEST_F(ServiceHostTest, AStartThatWatchesTheStopEndsEarlyAndTheServiceStopsWithExitCode0)
{
    Description description = Coordinator;
    description.watchStop = WatchStop;
    script.startWatchesStop = true;
    {
        Tollbeck::ServiceHost host(Expecting(description), manager, FakeCalls);
        EndsService ends;
        StartService(host);
        ASSERT_TRUE(entries.WaitFor("start"));
        handler(SERVICE_CONTROL_STOP);
        ASSERT_TRUE(ServiceEnded());
    }
    // STOP_PENDING is reported before the event is set, so the start sees the stop after it.
    EXPECT_EQ((std::vector<std::string>{"dispatch VantrelMailSvc", "status 2 exit 0", "create 1",
                                        "watch stop", "start", "status 3 exit 0", "start saw the stop",
                                        "stop on the service", "destroy", "status 1 exit 0"}),
              entries.Lines());
}

// Per this test, neither of these descriptions takes a stop while starting, so the host must never
// call watchStop, even when it is set.
TEST_F(ServiceHostTest, OnlyADescriptionThatAcceptsAStopWhileStartingHandsOverTheStopEvent)
{
    for (const Description* shape : {&Antispam, &Updater}) {
        RowJournal fresh;
        Description description = *shape;
        description.watchStop = WatchStop;  // without acceptsStopWhileStarting: never called
        {
            Tollbeck::ServiceHost host(Expecting(description), manager, FakeCalls);
            EndsService ends;
            StartService(host);
            ASSERT_TRUE(fresh.WaitFor("status 4 exit 0"));
            handler(SERVICE_CONTROL_STOP);
            ASSERT_TRUE(ServiceEnded());
        }
        const std::vector<std::string> lines = fresh.Lines();
        EXPECT_EQ(lines.end(), std::find(lines.begin(), lines.end(), "watch stop"));
    }
    EXPECT_EQ(nullptr, watchedStop);
}

TEST_F(ServiceHostTest, StartCheckpointsStopAdvancingPastTheStartsLimit)
{
    Description description = Coordinator;
    // Reports fall due at about 100, 200 and 300 ms. At 400 ms the elapsed time passes 350, and
    // the timer's loop ends.
    description.pendingWaitHint = 300;     // a checkpoint every 100 ms
    description.startProgressLimit = 350;  // ... for three of them
    Core::ManualResetEvent creating(false);
    Core::ManualResetEvent proceed(false);
    script.creating = &creating;
    script.proceed = &proceed;
    {
        Tollbeck::ServiceHost host(Expecting(description), manager, FakeCalls);
        EndsService ends;
        StartService(host);
        ASSERT_TRUE(creating.WaitOne(WaitLimit));
        // Waiting for checkpoint 2 shows that the timer began before the wait below.
        ASSERT_TRUE(entries.WaitFor("status 2 exit 0 checkpoint 2", true));
        // Seven more intervals: a timer that kept going would reach checkpoint 9 or more.
        Core::ManualResetEvent never(false);
        // A plain 700 ms sleep: nothing sets this event.
        EXPECT_FALSE(never.WaitOne(700));
        proceed.Set();
        ASSERT_TRUE(entries.WaitFor("status 4 exit 0"));
        handler(SERVICE_CONTROL_STOP);
        ASSERT_TRUE(ServiceEnded());
    }
    size_t startReports = 0;
    for (const std::string& line : entries.Progress()) {
        if (line.compare(0, 9, "status 2 ") == 0) {
            ++startReports;
        }
    }
    // The start stayed pending past its limit; the timer's reports ended there: at most the
    // three intervals that fit in it, fewer when the machine is slow.
    EXPECT_GE(startReports, 1u);
    EXPECT_LE(startReports, 3u);
}

TEST_F(ServiceHostTest, ShutdownAndTheWakeHandleEndTheRunLikeStop)
{
    // Rows with this value set the wake event instead of sending a control.
    const DWORD WakeHandle = 0;  // no control: the wake handle is set instead
    struct Row
    {
        const char* label;
        const Description* description;
        DWORD control;
        const char* stopSide;
        const char* pending;
    } rows[] = {
        {"shutdown, the handler stops", &HandlerStops, SERVICE_CONTROL_SHUTDOWN, "stop on the dispatcher",
         "status 3 exit 0"},
        {"shutdown, the coordinator's entry stops", &Coordinator, SERVICE_CONTROL_SHUTDOWN,
         "stop on the service", "status 3 exit 0"},
        {"shutdown, the entry stops", &Antispam, SERVICE_CONTROL_SHUTDOWN, "stop on the service",
         "status 3 exit 0"},
        {"the idle timer: exit code 0", &Antispam, WakeHandle, "stop on the service",
         "status 3 exit 0 hint 30000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RowJournal fresh;
        Core::ManualResetEvent idle(false);
        // Every row gets a wake handle; in the shutdown rows it is never set.
        script.wake = idle.Handle();
        {
            Tollbeck::ServiceHost host(Expecting(*row.description), manager, FakeCalls);
            EndsService ends;
            StartService(host);
            ASSERT_TRUE(fresh.WaitFor("status 4 exit 0"));
            // Without a stop control, the host reports STOP_PENDING itself; in this row it carries
            // StopWaitHint, as the expected line shows.
            if (row.control == WakeHandle) {
                idle.Set();
            } else {
                handler(row.control);
            }
            ASSERT_TRUE(ServiceEnded());
        }
        // The idle timer's stop is reported pending too, while the object drains.
        std::vector<std::string> lines = fresh.Lines();
        ASSERT_GE(lines.size(), 4u);
        // Only the last four lines are checked; the lines before them match the plain start.
        EXPECT_EQ((std::vector<std::string>{row.pending, row.stopSide, "destroy", "status 1 exit 0"}),
                  std::vector<std::string>(lines.end() - 4, lines.end()));
    }
}

// The rows pin which switch wins when several are given, for each description's table: "/stop
// /start" gives stop, while "/uninstall /install" gives install. Arguments without a leading
// slash, unknown switches and /run where it is not listed all fall through to the dispatcher.
TEST_F(ServiceHostTest, CommandLinesOfTheThreeShapes)
{
    struct Row
    {
        const char* label;
        const Description* description;
        std::vector<Core::String> arguments;
        std::vector<std::string> managed;  // operations asked of the manager
        std::string other;                 // the first other journal line; empty: none
    } rows[] = {
        {"coordinator /INSTALL", &Coordinator, {"/INSTALL"}, {"install"}, ""},
        {"coordinator /install /start", &Coordinator, {"/install", "/start"}, {"start"}, ""},
        {"coordinator /uninstall /install", &Coordinator, {"/uninstall", "/install"}, {"install"}, ""},
        {"coordinator /stop /start", &Coordinator, {"/stop", "/start"}, {"stop"}, ""},
        {"coordinator /foo", &Coordinator, {"/foo"}, {}, "dispatch VantrelMailSvc"},
        {"coordinator empty", &Coordinator, {""}, {}, "dispatch VantrelMailSvc"},
        {"coordinator /run is unknown", &Coordinator, {"/run"}, {}, "dispatch VantrelMailSvc"},
        {"anti-spam /RUN", &Antispam, {"/RUN"}, {}, "create 0"},
        {"anti-spam /run /install", &Antispam, {"/run", "/install"}, {"install"}, ""},
        {"anti-spam /stop /start", &Antispam, {"/stop", "/start"}, {"start"}, ""},
        {"anti-spam /bogus", &Antispam, {"/bogus"}, {}, "dispatch VantrelQuenfold"},
        {"anti-spam none", &Antispam, {}, {}, "dispatch VantrelQuenfold"},
        {"updater /help /install", &Updater, {"/help", "/install"}, {}, "program /help"},
        {"updater /install /help", &Updater, {"/install", "/help"}, {}, "program /help"},
        {"updater /hash:x /install", &Updater, {"/hash:x", "/install"}, {}, "program /hash:x"},
        {"updater /updatefile: before /hash:",
         &Updater,
         {"/hash:x", "/updatefile:v.xml"},
         {},
         "program /updatefile:v.xml"},
        {"updater /START", &Updater, {"/START"}, {"start"}, ""},
        {"updater /update", &Updater, {"/update"}, {}, "dispatch VantrelMailUpdate"},
        {"updater program path ignored",
         &Updater,
         {"C:\\x\\RadidozArozAdarode.exe"},
         {},
         "dispatch VantrelMailUpdate"},
    };
    // The dispatcher's service entry is not run here.
    Tollbeck::ServiceHost::SystemCalls calls = FakeCalls;
    // A lambda that captures nothing converts to the function pointer; it reaches the journal
    // through the global. Answering FALSE without starting a thread lets Main return with no
    // service entry running.
    calls.startDispatcher = [](const SERVICE_TABLE_ENTRYW* table) -> BOOL {
        journal->Add("dispatch " + std::string(table[0].lpServiceName,
                                               table[0].lpServiceName + wcslen(table[0].lpServiceName)));
        return FALSE;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RowJournal fresh;
        Testing::ServiceManagerRecorder recorder;
        // Holds stdout while Main runs; the captured text is not compared here.
        Testing::StdoutCapture capture;
        int exitCode = -1;
        {
            Tollbeck::ServiceHost host(Expecting(*row.description), recorder, calls);
            EndsService ends;
            exitCode = host.Main(row.arguments);
        }
        capture.Finish();
        EXPECT_EQ(0, exitCode);
        EXPECT_EQ(row.managed, recorder.Calls());
        std::vector<std::string> lines = fresh.Lines();
        // The first line is either the dispatch or what a program switch or the console run wrote
        // first.
        EXPECT_EQ(row.other, lines.empty() ? std::string() : lines.front());
    }
}

// RunInConsole runs on the test thread, so every stop journals "stop on the dispatcher". A failed
// start prints the error instead of the prompt, and the object is destroyed without a stop.
TEST_F(ServiceHostTest, ConsoleRunPrintsItsLinesAndStopsTheObject)
{
    struct Row
    {
        const char* label;
        const Description* description;
        bool startAnswer;
        bool wakeSet;
        std::string output;
        std::vector<std::string> journal;
    } rows[] = {
        {"anti-spam: a key after two checks",
         &Antispam,
         true,
         false,
         "Vantrel Quenfold Service\r\nPress any key to quit...\r\n",
         {"create 0", "start", "key check", "key check", "key check", "stop on the dispatcher", "destroy"}},
        {"anti-spam: the idle timer",
         &Antispam,
         true,
         true,
         "Vantrel Quenfold Service\r\nPress any key to quit...\r\nIdle timout!\r\n",
         {"create 0", "start", "key check", "stop on the dispatcher", "destroy"}},
        {"updater: one key",
         &Updater,
         true,
         false,
         "Vantrel Quenfold Updater\r\nPress any key to quit...\r\n",
         {"create 0", "start", "read key", "stop on the dispatcher", "destroy"}},
        {"start fails",
         &Updater,
         false,
         false,
         "Vantrel Quenfold Updater\r\nERROR: Failed to start!\r\n",
         {"create 0", "start", "destroy"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RowJournal fresh;
        // Set from the start in the idle row, so the first 250 ms wait returns at once and prints
        // the idle line.
        Core::ManualResetEvent idle(row.wakeSet);
        script.wake = idle.Handle();
        script.startAnswer = row.startAnswer;
        // 100 key checks would never be used up in the idle row; 2 gives three checks, the third
        // finding a key.
        keyChecksBeforeKey = row.wakeSet ? 100 : 2;
        Testing::StdoutCapture capture;
        bool started = false;
        {
            Tollbeck::ServiceHost host(Expecting(*row.description), manager, FakeCalls);
            EndsService ends;
            started = host.RunInConsole();
        }
        EXPECT_EQ(row.output, capture.Finish());
        EXPECT_EQ(row.startAnswer, started);
        EXPECT_EQ(row.journal, fresh.Lines());
    }
}

}  // namespace
