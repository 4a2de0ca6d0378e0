#include "service/ServiceManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ManualResetEvent.h"
#include "core/win32/ScopedServiceHandle.h"
#include "testing/ChildProcess.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

// These tests install, start, stop and remove a real service under the service manager:
// the suite's name makes them run only in a fresh copy of the prefix (service_machine).
namespace {

const wchar_t ServiceName[] = L"VantrelTestSvc";
const DWORD StateLimit = 30000;

using ServiceHandle = Core::Win32::ScopedServiceHandle;

// Runs TestService.exe with the switches; answers its output, expecting exit code 0.
std::string TestService(const std::string& switches)
{
    std::string output;
    int exitCode = Testing::ChildProcess::Run(TESTSERVICE_PATH, switches, output);
    EXPECT_EQ(0, exitCode) << switches << ": " << output;
    return output;
}

ServiceHandle OpenTestService(DWORD access)
{
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        ADD_FAILURE() << "OpenSCManagerW failed: " << GetLastError();
        return ServiceHandle();
    }
    ServiceHandle service(OpenServiceW(manager.Get(), ServiceName, access));
    if (!service) {
        ADD_FAILURE() << "OpenServiceW failed: " << GetLastError();
    }
    return service;
}

// Polls the service's status until it shows the state, for at most StateLimit.
bool WaitForState(SC_HANDLE service, DWORD state, SERVICE_STATUS& status)
{
    Core::ManualResetEvent never(false);
    DWORD start = GetTickCount();
    for (;;) {
        if (!QueryServiceStatus(service, &status)) {
            ADD_FAILURE() << "QueryServiceStatus failed: " << GetLastError();
            return false;
        }
        if (status.dwCurrentState == state) {
            return true;
        }
        if (GetTickCount() - start >= StateLimit) {
            ADD_FAILURE() << "state " << status.dwCurrentState << " after " << StateLimit << " ms, not "
                          << state;
            return false;
        }
        never.WaitOne(20);
    }
}

// Installs the test service and removes it again at the end, stopped, whatever the test did.
class InstalledTestService
{
public:
    explicit InstalledTestService(const char* installSwitch = "/install")
    {
        EXPECT_EQ("Service successfully installed.\n", TestService(installSwitch));
    }
    ~InstalledTestService()
    {
        ServiceHandle service = OpenTestService(SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
        if (service) {
            SERVICE_STATUS status = {};
            if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
                WaitForState(service.Get(), SERVICE_STOPPED, status);
            }
            EXPECT_TRUE(DeleteService(service.Get())) << GetLastError();
        }
    }
    InstalledTestService(const InstalledTestService&) = delete;
    InstalledTestService& operator=(const InstalledTestService&) = delete;
};

// Starts the service with arguments, as the service manager hands them to the entry.
void StartWith(SC_HANDLE service, std::vector<std::wstring> arguments)
{
    arguments.insert(arguments.begin(), ServiceName);
    std::vector<LPCWSTR> argv;
    for (const std::wstring& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    ASSERT_TRUE(StartServiceW(service, static_cast<DWORD>(argv.size()), argv.data())) << GetLastError();
}

std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}

TEST(ServiceManagerMachineTest, EachOperationPrintsItsLineTwiceOver)
{
    struct Step
    {
        const char* switches;
        const char* line;
        DWORD settle;  // state to wait for afterwards; 0: none
    } steps[] = {
        {"/stop", "The service does not exists.\n", 0},
        {"/start", "The service does not exists.\n", 0},
        {"/uninstall", "The service does not exists.\n", 0},
        {"/install", "Service successfully installed.\n", 0},
        {"/INSTALL", "The service already exists.\n", 0},
        {"/stop", "The service is not running.\n", 0},
        {"/start", "Service successfully started.\n", SERVICE_RUNNING},
        {"/install /start", "The service is already running.\n", 0},
        {"/stop", "Service successfully stopped.\n", SERVICE_STOPPED},
        {"/stop", "The service is not running.\n", 0},
        {"/uninstall", "Service successfully deleted.\n", 0},
        {"/uninstall", "The service does not exists.\n", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.switches);
        EXPECT_EQ(step.line, TestService(step.switches));
        if (step.settle) {
            ServiceHandle service = OpenTestService(SERVICE_QUERY_STATUS);
            ASSERT_TRUE(service);
            SERVICE_STATUS status = {};
            ASSERT_TRUE(WaitForState(service.Get(), step.settle, status));
            EXPECT_EQ(0u, status.dwWin32ExitCode);
        }
    }
}

TEST(ServiceManagerMachineTest, StoredConfigurationHasTheQuotedPathAndTheDescriptionWhereSet)
{
    struct Row
    {
        const char* installSwitch;
        const wchar_t* description;  // null: none
    } rows[] = {{"/install", nullptr}, {"/installdescribed", L"Vantrel test service with a description."}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.installSwitch);
        InstalledTestService installed(row.installSwitch);
        ServiceHandle service = OpenTestService(SERVICE_QUERY_CONFIG | SERVICE_STOP | SERVICE_QUERY_STATUS);
        ASSERT_TRUE(service);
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
        EXPECT_EQ(std::wstring(L"Vantrel Test Service"), config->lpDisplayName);
        std::wstring path = config->lpBinaryPathName;
        ASSERT_GE(path.size(), 2u);
        EXPECT_EQ(L'"', path.front());
        EXPECT_EQ(L'"', path.back());
        std::wstring inner = path.substr(1, path.size() - 2);
        EXPECT_EQ(std::wstring::npos, inner.find(L'"'));
        EXPECT_EQ(L"\\TestService.exe", inner.substr(inner.size() - 16));

        ASSERT_TRUE(QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                         static_cast<DWORD>(buffer.size()), &needed))
            << GetLastError();
        const wchar_t* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription;
        if (row.description) {
            ASSERT_NE(nullptr, description);
            EXPECT_EQ(std::wstring(row.description), description);
        } else {
            EXPECT_TRUE(description == nullptr || description[0] == L'\0');
        }
    }
}

TEST(ServiceManagerMachineTest, StopRunsBeforeStoppedIsReportedAndInterrogateAnswersRunning)
{
    Testing::ScratchFolder scratch("ServiceStartStop");
    std::string record = scratch.Child("record.txt");
    InstalledTestService installed;
    ServiceHandle service =
        OpenTestService(SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE);
    ASSERT_TRUE(service);
    StartWith(service.Get(), {L"record:" + Wide(record)});
    SERVICE_STATUS status = {};
    ASSERT_TRUE(WaitForState(service.Get(), SERVICE_RUNNING, status));
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_INTERROGATE, &status)) << GetLastError();
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
    EXPECT_EQ("create\r\nstart\r\n", Testing::ReadFileBytes(record));

    EXPECT_EQ("Service successfully stopped.\n", TestService("/stop"));
    ASSERT_TRUE(WaitForState(service.Get(), SERVICE_STOPPED, status));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    // STOPPED is the last act: the object was stopped and deleted before it.
    EXPECT_EQ("create\r\nstart\r\nstop\r\ndestroy\r\n", Testing::ReadFileBytes(record));
}

TEST(ServiceManagerMachineTest, StartThatThrowsEndsStoppedWith1062AndWritesTheServiceLog)
{
    char programFiles[MAX_PATH] = {};
    ASSERT_NE(0u, ExpandEnvironmentStringsA("%ProgramFiles%", programFiles, MAX_PATH));
    std::string folder = std::string(programFiles) + "\\Vantrel\\Quenfold";
    CreateDirectoryA((std::string(programFiles) + "\\Vantrel").c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string log = folder + "\\QuenfoldSvc.log";
    DeleteFileA(log.c_str());

    InstalledTestService installed;
    ServiceHandle service = OpenTestService(SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    // Wine's service manager answers 1053 when the service stops before it leaves its start.
    std::wstring name = ServiceName;
    std::wstring throwStart = L"throw-start";
    LPCWSTR argv[] = {name.c_str(), throwStart.c_str()};
    if (!StartServiceW(service.Get(), 2, argv)) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT), GetLastError());
    }
    SERVICE_STATUS status = {};
    ASSERT_TRUE(WaitForState(service.Get(), SERVICE_STOPPED, status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), status.dwWin32ExitCode);
    EXPECT_EQ("pVantrelService->Start() FAILED\r\n", Testing::ReadFileBytes(log));
    // No crash: the service can start again at once.
    EXPECT_EQ("Service successfully started.\n", TestService("/start"));
    EXPECT_TRUE(WaitForState(service.Get(), SERVICE_RUNNING, status));
    DeleteFileA(log.c_str());
    RemoveDirectoryA(folder.c_str());
    RemoveDirectoryA((std::string(programFiles) + "\\Vantrel").c_str());
}

TEST(ServiceManagerMachineTest, StopRightAfterStartNeverHangs)
{
    InstalledTestService installed;
    ServiceHandle service = OpenTestService(SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    Core::ManualResetEvent never(false);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
        // While the service starts it accepts no control (1061); send the stop until it is taken.
        SERVICE_STATUS status = {};
        DWORD start = GetTickCount();
        while (!ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
            DWORD error = GetLastError();
            ASSERT_TRUE(error == ERROR_SERVICE_CANNOT_ACCEPT_CTRL || error == ERROR_SERVICE_NOT_ACTIVE)
                << error;
            if (error == ERROR_SERVICE_NOT_ACTIVE) {
                break;
            }
            ASSERT_LT(GetTickCount() - start, StateLimit) << "the stop was never accepted";
            never.WaitOne(5);
        }
        ASSERT_TRUE(WaitForState(service.Get(), SERVICE_STOPPED, status));
        EXPECT_EQ(0u, status.dwWin32ExitCode);
    }
}

}  // namespace
