/*
 * Drives the ServiceManager operations end to end through the two test programs. Each test either
 * runs a program with switches and compares the one line it prints, or starts the installed
 * service directly with arguments the test services read (record:, idle:, throw-start) and then
 * waits for the state the service manager reports. InstalledTestService puts the install and the
 * removal around a test body. Testing::WaitForServiceState does every wait for a state. The record
 * file shows the order in which the service's object was created, started, stopped and destroyed.
 */
#include "service/ServiceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ManualResetEvent.h"
#include "core/win32/ScopedServiceHandle.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/ServiceControl.h"
#include "testing/ServiceState.h"

// These tests install, start, stop and remove a real service under the service manager:
// the suite's name makes them run only in a fresh copy of the prefix (service_machine).
namespace {

// Milliseconds the stop loop in StopRightAfterStartNeverHangs keeps resending before it fails,
// measured with GetTickCount from the first stop attempt of the round.
const DWORD StateLimit = 30000;

using ServiceHandle = Core::Win32::ScopedServiceHandle;

// The two test services: one shaped like the coordinator, one like the anti-spam service.
struct Program
{
    const char* path;  // the program's file, built beside this test program
    const wchar_t* name;
    const wchar_t* displayName;
    const wchar_t* description;  // null: none
    bool logsFailedStart;        // to QuenfoldSvc.log
};
// The windowed program stores no description, so the configuration test expects none for it, and
// it is the only one whose failed start must be logged.
const Program Windowed = {"TestService.exe", L"VantrelTestSvc", L"Vantrel Test Service", nullptr, true};
const Program Console = {"TestConsoleService.exe", L"VantrelTestConsoleSvc", L"Vantrel Test Console Service",
                         L"Vantrel test service with a description.", false};
// Tests that loop over Programs run every case against both shapes, windowed first.
const Program* const Programs[] = {&Windowed, &Console};

using Testing::ServiceControl;

// Answers the text the program printed for these switches, which the tests compare with the exact
// ServiceManager line, newline included.
std::string RunProgram(const Program& program, const std::string& switches)
{
    return ServiceControl::RunProgram(program.path, switches);
}

// Opens the installed test service by name with only the rights the caller needs; callers assert
// the handle, so a failed open stops that test.
ServiceHandle OpenTestService(const Program& program, DWORD access)
{
    return ServiceControl::Open(program.name, access);
}

// Installs a test service and removes it again at the end, stopped, whatever the test did.
class InstalledTestService : public Testing::InstalledService
{
public:
    explicit InstalledTestService(const Program& program) : InstalledService(program.path, program.name) {}
};

// StartServiceW with arguments, as the service manager hands them to the service entry.
// Wine's service manager answers 1053 when the service stops before it leaves its start.
void StartWith(const Program& program, SC_HANDLE service, std::vector<std::wstring> arguments)
{
    // StartServiceW's argument vector begins with the service name and is followed by the
    // arguments the service entry reads; arguments is taken by value, so this insert leaves the
    // caller's list alone.
    arguments.insert(arguments.begin(), program.name);
    // The pointers stay valid because arguments is not changed again before StartServiceW returns.
    std::vector<LPCWSTR> argv;
    for (const std::wstring& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    // A failed start is accepted only as the 1053 timeout described above; any other error fails
    // the test, and the caller's wait for a state then decides the outcome.
    if (!StartServiceW(service, static_cast<DWORD>(argv.size()), argv.data())) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT), GetLastError());
    }
}

// Copies each char into one wchar_t of the same value, with no code page conversion.
std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

// Runs a fixed script of switch invocations against each program, checking every printed line, and
// waits for the state where settle is set before it goes on.
TEST(ServiceManagerMachineTest, EachOperationPrintsItsLineTwiceOver)
{
    struct Step
    {
        const char* switches;
        const char* line;
        DWORD settle;  // state to wait for afterwards; 0: none
    };
    // From no service to a running one: stop, start and uninstall each meet the missing service;
    // the install in capitals, accepted because switches ignore case, meets the existing one; stop
    // meets a stopped service.
    const std::vector<Step> common = {
        {"/stop", "The service does not exists.\n", 0},
        {"/start", "The service does not exists.\n", 0},
        {"/uninstall", "The service does not exists.\n", 0},
        {"/install", "Service successfully installed.\n", 0},
        {"/INSTALL", "The service already exists.\n", 0},
        {"/stop", "The service is not running.\n", 0},
        {"/start", "Service successfully started.\n", SERVICE_RUNNING},
    };
    // Each program then gets its own steps, showing how the two resolve "/start /install"
    // differently.
    struct Row
    {
        const Program* program;
        std::vector<Step> then;
    } rows[] = {
        // "/start" acts at once, whatever follows.
        {&Windowed, {{"/start /install", "The service is already running.\n", 0}}},
        // The scan ends first: install wins over start.
        {&Console,
         {{"/start /install", "The service already exists.\n", 0},
          {"/start", "The service is already running.\n", 0}}},
    };
    // Back to no service, with each operation repeated so its second line is checked too.
    const std::vector<Step> end = {
        {"/stop", "Service successfully stopped.\n", SERVICE_STOPPED},
        {"/stop", "The service is not running.\n", 0},
        {"/uninstall", "Service successfully deleted.\n", 0},
        {"/uninstall", "The service does not exists.\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program->path);
        // steps is common, then row.then, then end, so Windowed runs 7 + 1 + 4 = 12 steps and
        // Console 7 + 2 + 4 = 13.
        std::vector<Step> steps = common;
        steps.insert(steps.end(), row.then.begin(), row.then.end());
        steps.insert(steps.end(), end.begin(), end.end());
        for (const Step& step : steps) {
            SCOPED_TRACE(step.switches);
            EXPECT_EQ(step.line, RunProgram(*row.program, step.switches));
            // Start and stop print their line before the state is reached, so the test waits for
            // it here; the next step would otherwise meet a pending state.
            if (step.settle) {
                ServiceHandle service = OpenTestService(*row.program, SERVICE_QUERY_STATUS);
                ASSERT_TRUE(service);
                SERVICE_STATUS status = {};
                ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), step.settle, status));
                EXPECT_EQ(0u, status.dwWin32ExitCode);
            }
        }
    }
}

// Installs each program and reads back what the service manager stored, checking the fields
// Install sets.
TEST(ServiceManagerMachineTest, StoredConfigurationHasTheQuotedPathAndTheDescriptionWhereSet)
{
    for (const Program* program : Programs) {
        SCOPED_TRACE(program->path);
        InstalledTestService installed(*program);
        ServiceHandle service =
            OpenTestService(*program, SERVICE_QUERY_CONFIG | SERVICE_STOP | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(service);
        // One buffer serves both queries; the strings the returned structures point to are stored
        // inside the same buffer, so 8192 bytes must hold them too.
        std::vector<BYTE> buffer(8192);
        DWORD needed = 0;
        ASSERT_TRUE(QueryServiceConfigW(service.Get(),
                                        reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                        static_cast<DWORD>(buffer.size()), &needed))
            << GetLastError();
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config->dwServiceType);
        EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config->dwStartType);
        EXPECT_EQ(static_cast<DWORD>(SERVICE_ERROR_NORMAL), config->dwErrorControl);
        EXPECT_EQ(std::wstring(program->displayName), config->lpDisplayName);
        std::wstring path = config->lpBinaryPathName;
        // At least the two quotes; the text between them must hold no further quote.
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(L'"', path.front());
        EXPECT_EQ(L'"', path.back());
        std::wstring inner = path.substr(1, path.size() - 2);
        EXPECT_EQ(std::wstring::npos, inner.find(L'"'));
        std::string file = program->path;
        // path holds no '/', so find_last_of gives npos, and npos + 1 wraps to 0, keeping the
        // whole name. For "TestService.exe" the inner path must end in "\TestService.exe", its
        // last 16 characters. Only that is compared, because the folder is wherever the build put
        // the program.
        file = file.substr(file.find_last_of('/') + 1);
        EXPECT_EQ(L"\\" + Wide(file), inner.substr(inner.size() - file.size() - 1));

        // With no description set, the stored one may come back as a null pointer or as an empty
        // string, and both are accepted.
        ASSERT_TRUE(QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &needed))
            << GetLastError();
        const wchar_t* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription;
        if (program->description) {
            ASSERT_NE(nullptr, description);
            EXPECT_EQ(std::wstring(program->description), description);
        } else {
            EXPECT_TRUE(description == nullptr || description[0] == L'\0');
        }
    }
}

TEST(ServiceManagerMachineTest, StopRunsBeforeStoppedIsReportedAndInterrogateAnswersRunning)
{
    for (const Program* program : Programs) {
        SCOPED_TRACE(program->path);
        Testing::ScratchFolder scratch("ServiceStartStop");
        std::string record = scratch.Child("record.txt");
        InstalledTestService installed(*program);
        ServiceHandle service = OpenTestService(*program, SERVICE_START | SERVICE_STOP |
                                                              SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
        ASSERT_TRUE(service);
        // record: names the file the service writes its object's calls to, one CRLF-ended line
        // each.
        StartWith(*program, service.Get(), {L"record:" + Wide(record)});
        SERVICE_STATUS status = {};
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));
        // Interrogate asks the running service itself for its state, on top of the manager's view
        // the wait just read.
        ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
        EXPECT_EQ("create\r\nstart\r\n", Testing::ReadFileBytes(record));

        EXPECT_EQ("Service successfully stopped.\n", RunProgram(*program, "/stop"));
        // /stop returns as soon as the control is sent, so the test waits for STOPPED before
        // reading the record.
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        // STOPPED is the last act: the object was stopped and deleted before it.
        EXPECT_EQ("create\r\nstart\r\nstop\r\ndestroy\r\n", Testing::ReadFileBytes(record));
    }
}

TEST(ServiceManagerMachineTest, IdleTimerEndsTheServiceByItselfWithExitCodeZero)
{
    Testing::ScratchFolder scratch("ServiceIdle");
    std::string record = scratch.Child("record.txt");
    InstalledTestService installed(Console);
    ServiceHandle service = OpenTestService(Console, SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    // idle:300 makes the console service end without any stop control; STOPPED with exit code 0
    // and the full record show it went through a normal stop.
    StartWith(Console, service.Get(), {L"record:" + Wide(record), L"idle:300"});
    SERVICE_STATUS status = {};
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    EXPECT_EQ("create\r\nstart\r\nstop\r\ndestroy\r\n", Testing::ReadFileBytes(record));
}

TEST(ServiceManagerMachineTest, StartThatThrowsEndsStoppedWith1062AndWritesTheServiceLogWhereKept)
{
    // The service log lives under %ProgramFiles%\Vantrel\Quenfold; the folders are made so that a
    // program that logs has somewhere to write, and any earlier log is deleted first.
    char programFiles[MAX_PATH] = {};
    ASSERT_NE(0u, ExpandEnvironmentStringsA("%ProgramFiles%", programFiles, MAX_PATH));
    std::string vantrel = std::string(programFiles) + "\\Vantrel";
    std::string folder = vantrel + "\\Quenfold";
    std::string log = folder + "\\QuenfoldSvc.log";
    for (const Program* program : Programs) {
        SCOPED_TRACE(program->path);
        // Failures here, such as a folder that already exists, are ignored.
        CreateDirectoryA(vantrel.c_str(), nullptr);
        CreateDirectoryA(folder.c_str(), nullptr);
        DeleteFileA(log.c_str());

        InstalledTestService installed(*program);
        ServiceHandle service = OpenTestService(*program, SERVICE_START | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(service);
        // throw-start makes the service's start fail, which must end in STOPPED with 1062 and not
        // in a crashed process.
        StartWith(*program, service.Get(), {L"throw-start"});
        SERVICE_STATUS status = {};
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), status.dwWin32ExitCode);
        // Only the windowed program writes the line; the console program's log must read as empty.
        EXPECT_EQ(program->logsFailedStart ? "pVantrelService->Start() FAILED\r\n" : "",
                  Testing::ReadFileBytes(log));
        // No crash: the service starts again at once.
        EXPECT_EQ("Service successfully started.\n", RunProgram(*program, "/start"));
        EXPECT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));
        // The service is still running here; RemoveDirectoryA removes only empty folders, and
        // InstalledTestService stops and removes the service when the round ends.
        DeleteFileA(log.c_str());
        RemoveDirectoryA(folder.c_str());
        RemoveDirectoryA(vantrel.c_str());
    }
}

TEST(ServiceManagerMachineTest, StopRightAfterStartNeverHangs)
{
    for (const Program* program : Programs) {
        SCOPED_TRACE(program->path);
        InstalledTestService installed(*program);
        ServiceHandle service =
            OpenTestService(*program, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(service);
        // never is never set, so WaitOne on it is only a 5 millisecond pause between stop
        // attempts.
        Core::ManualResetEvent never(false);
        // Five quick start and stop rounds; each must end STOPPED with exit code 0.
        for (int round = 0; round < 5; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
            // While the service starts it takes no control: 1061, or 1052 from Wine once it has
            // reported START_PENDING (no control accepted). Send the stop until it is taken.
            SERVICE_STATUS status = {};
            DWORD start = GetTickCount();
            while (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
                DWORD error = GetLastError();
                // 1062 means the service had already stopped when the stop arrived, which counts
                // as taken.
                if (error == ERROR_SERVICE_NOT_ACTIVE) {
                    break;
                }
                ASSERT_TRUE(error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL ||
                            error == ERROR_INVALID_SERVICE_CONTROL)
                    << error;
                // The unsigned subtraction keeps the elapsed time right even across a GetTickCount
                // wrap.
                ASSERT_LT(GetTickCount() - start, StateLimit) << "the stop was never taken";
                never.WaitOne(5);
            }
            ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
            EXPECT_EQ(0u, status.dwWin32ExitCode);
        }
    }
}

}  // namespace
