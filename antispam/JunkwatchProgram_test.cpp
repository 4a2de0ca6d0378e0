// The Junkwatch program as a second process, in the console and under the service manager.
// The suite's name makes these tests run only in a fresh copy of the prefix (antispam_machine):
// they use the machine's registry, the fixed pipe names and the service manager. The test
// process plays the coordinator on its pipe.

#include "core/win32/Windows.h"

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/win32/ScopedServiceHandle.h"
#include "protocol/PipeNames.h"
#include "testing/ChildProcess.h"
#include "testing/CoordinatorDouble.h"
#include "testing/CoreStringText.h"
#include "testing/ScratchFolder.h"
#include "testing/ServiceControl.h"
#include "testing/ServiceState.h"
#include "testing/StatisticsValue.h"
#include "testing/TextPipeServer.h"
#include "testing/WebServiceStandIn.h"

namespace {

using Testing::ServiceControl;
using Testing::TextClient;

// The name the program's own "/install" and "/start" switches use; the service tests open it under
// this name to read its state and description.
const wchar_t ServiceName[] = L"VantrelQuenfold";
// Holds IdleTimeout, InstallationId and Statistics; SettingsKey below holds the server addresses,
// and the fixture deletes their common parent before and after each test.
const char ProductKey[] = "SOFTWARE\\Vantrel\\Quenfold\\Antispam";
const char SettingsKey[] = "SOFTWARE\\Vantrel\\Quenfold";
// Timeout is how long a TextClient may take to connect to the anti-spam pipe; StateLimit bounds
// the "/stop" retries in the last test, in milliseconds.
const DWORD Timeout = 30000;
const DWORD StateLimit = 30000;

const char Program[] = "Junkwatch.exe";

// ChildProcess::Run is given this full path, while ServiceControl::RunProgram and InstalledService
// are given the bare name.
std::string ProgramPath()
{
    return Testing::ChildProcess::BesideThisProgram(Program);
}

// RegCreateKeyExA opens the key if it exists and makes it otherwise; the key is closed whether or
// not the write succeeds, and false comes back if either call fails. Everything goes under
// HKEY_LOCAL_MACHINE, which is why these tests need the machine to themselves.
bool PutValue(const char* key, const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY opened = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const bool written =
        RegSetValueExA(opened, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(opened);
    return written;
}

bool PutText(const char* key, const char* name, const std::string& text)
{
    // The size counts the terminating NUL: "abc" is written as 4 bytes.
    return PutValue(key, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool PutDword(const char* key, const char* name, DWORD value)
{
    return PutValue(key, name, REG_DWORD, &value, sizeof value);
}

// The two counts of "Statistics", or "none".
std::string Counts()
{
    // A value longer than 64 bytes makes RegGetValueA fail, and one shorter than 8 bytes is not
    // read either; both give "none". Only the first two 32-bit fields are read, in the machine's
    // byte order. For example, 99 seeded messages plus one spam read as "100/1".
    BYTE data[64];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, ProductKey, "Statistics", RRF_RT_ANY, &type, data, &size) !=
            ERROR_SUCCESS ||
        size < 8)
        return "none";
    uint32_t total;
    uint32_t spam;
    memcpy(&total, data, 4);
    memcpy(&spam, data + 4, 4);
    return std::to_string(total) + "/" + std::to_string(spam);
}

std::string Message(const std::string& headers)
{
    return headers + "\r\n\r\nHello.\r\n";
}

// Whether the anti-spam pipe has an instance to open.
bool PipeIsServed()
{
    // ERROR_FILE_NOT_FOUND means no instance exists at all. Any other failure, such as every
    // instance being busy, still counts as served. A successful open is closed at once.
    HANDLE pipe = CreateFileW(Tollbeck::PipeNames::Antispam, FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return GetLastError() != ERROR_FILE_NOT_FOUND;
    CloseHandle(pipe);
    return true;
}

// Whether the parts appear in the text in this order.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts)
{
    // Each search starts just past the part found before it. So {"a", "b"} against "ba" fails: "a"
    // is found at 1, and "b" is then sought from 2.
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << part << "\" in order in:\n" << text;
        at += part.size();
    }
    return ::testing::AssertionSuccess();
}

// Every test starts and ends without the product's keys.
class JunkwatchMachineTest : public ::testing::Test
{
protected:
    // The result is ignored, since the keys may not exist at the start or the end.
    void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel"); }
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel"); }
};

// Each row runs the program once and compares its whole standard output. The rows share the
// machine's service state, so their order matters: "install again" needs the row before it, and
// the second "/uninstall" needs the first. "/run /install" shows that install wins over run.
TEST_F(JunkwatchMachineTest, SwitchesActAndTheExitCodeIsAlwaysZero)
{
    // Without a coordinator "/run" fails to start, which shows that it ran.
    static const struct
    {
        const char* label;
        const char* arguments;
        const char* output;
    } rows[] = {
        {"run in capitals", "/RUN", "Vantrel Quenfold Service\r\nERROR: Failed to start!\r\n"},
        {"run and install: install only", "/run /install", "Service successfully installed.\n"},
        {"install again", "/INSTALL", "The service already exists.\n"},
        {"an unknown switch alone: the dispatcher, which fails in a console", "/bogus", ""},
        {"no switch: the dispatcher", "", ""},
        {"stop before start", "/stop", "The service is not running.\n"},
        {"uninstall", "/uninstall", "Service successfully deleted.\n"},
        {"uninstall again", "/uninstall", "The service does not exists.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.output, ServiceControl::RunProgram(Program, row.arguments));
    }
}

TEST_F(JunkwatchMachineTest, ConsoleRunClassifiesCountsUploadsAndStopsWhenIdle)
{
    int port = 0;
    std::string why;
    ASSERT_TRUE(Testing::WebServiceStandIn::Find(port, why)) << why;
    const std::string serial = "console-run-" + std::to_string(GetCurrentProcessId());
    // The idle time-out ends "/run" by itself once the exchanges below are over; the child's own
    // bound is 120 s.
    ASSERT_TRUE(PutDword(ProductKey, "IdleTimeout", 10000));
    ASSERT_TRUE(PutText(ProductKey, "InstallationId", serial));
    ASSERT_TRUE(PutText(SettingsKey, "StatisticsServer", "127.0.0.1:" + std::to_string(port)));
    // 99 messages counted already: the next one is uploaded.
    const std::string seeded = Testing::StatisticsValue(99, 0);
    ASSERT_TRUE(
        PutValue(ProductKey, "Statistics", REG_BINARY, seeded.data(), static_cast<DWORD>(seeded.size())));

    Testing::CoordinatorDouble coordinator(Tollbeck::PipeNames::Coordinator);
    std::string output;
    int exitCode = -1;
    // The child runs on a thread because ChildProcess::Run blocks until the child exits, while
    // this thread plays its client.
    std::thread program(
        [&] { exitCode = Testing::ChildProcess::Run(ProgramPath(), "/run", output, 120000); });
    std::string first;
    std::string second;
    {
        TextClient client;
        // A failed connect leaves first and second empty, so the expectations fail rather than an
        // ASSERT returning early. An early return would skip join, and destroying a joinable
        // std::thread terminates the process.
        if (client.Connect(Tollbeck::PipeNames::Antispam, Timeout)) {
            first = client.Exchange(Message("Subject: first\r\nX-Test-Spam: yes"));
            // Also the sign that the message was counted before; its upload holds the idle
            // countdown, so it is over before the run ends.
            second = client.Exchange("ClientSessionID=7");
        }
    }
    program.join();

    EXPECT_EQ(0, exitCode);
    // The message comes before any ClientSessionID, and its answer carries 4294967295 there. In
    // the service test, ClientSessionID=21 comes first and the answer carries session=21.
    EXPECT_EQ(0u, first.find("Result\r\n0x00000001\r\n9.5\r\n1.0.0-standin\r\n5.0\r\nsession=4294967295\r\n"))
        << first;
    EXPECT_EQ("OK", second);
    // Lines may come between the parts, since the byte count after "Wrote " is not fixed.
    EXPECT_TRUE(InOrder(output, {"Vantrel Quenfold Service\r\n",
                                 "Listening on \\\\.\\pipe\\Vantrel Quenfold Service\r\n",
                                 "Press any key to quit...\r\n", "Classifying...\r\n", "Wrote ",
                                 " bytes \"first\"\r\n", "Idle timout!\r\n"}));
    EXPECT_EQ(1u, coordinator.Registrations());
    // 99 seeded plus this one message; the "X-Test-Spam: yes" header made it spam (0x00000001), so
    // the spam count goes from 0 to 1.
    EXPECT_EQ("100/1", Counts());
    std::vector<Testing::WebServiceStandIn::Request> uploads;
    ASSERT_TRUE(Testing::WebServiceStandIn::StatisticsUploads(port, serial, uploads, why)) << why;
    ASSERT_EQ(1u, uploads.size());
    // The hundredth message triggers the single upload. No version value is set, so the body has
    // no version attribute.
    EXPECT_EQ("<Statistics><Antispam count=\"100\" spam=\"1\" /></Statistics>", uploads[0].body);
}

// No CoordinatorDouble is serving, so the registration fails, yet the exit code is still 0.
TEST_F(JunkwatchMachineTest, ConsoleRunWithoutTheCoordinatorFailsToStart)
{
    std::string output;
    EXPECT_EQ(0, Testing::ChildProcess::Run(ProgramPath(), "/run", output, 120000));
    EXPECT_EQ("Vantrel Quenfold Service\r\nERROR: Failed to start!\r\n", output);
    // Without a registration the pipe was never opened.
    EXPECT_FALSE(PipeIsServed());
}

TEST_F(JunkwatchMachineTest, ServiceClassifiesUnderTheServiceManagerAndStops)
{
    Testing::CoordinatorDouble coordinator(Tollbeck::PipeNames::Coordinator);
    Testing::InstalledService installed(Program, ServiceName);
    Core::Win32::ScopedServiceHandle service =
        ServiceControl::Open(ServiceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    // 8192 bytes hold the SERVICE_DESCRIPTIONW and the text its lpDescription points to inside the
    // same buffer.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfig2W(service.Get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(),
                                     static_cast<DWORD>(buffer.size()), &needed))
        << GetLastError();
    const wchar_t* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription;
    // lpDescription is null when the service has no description.
    ASSERT_NE(nullptr, description);
    EXPECT_EQ(std::wstring(L"Vantrel Quenfold message classifier."), description);

    EXPECT_EQ("Service successfully started.\n", ServiceControl::RunProgram(Program, "/start"));
    SERVICE_STATUS status = {};
    // The "/start" message alone does not show that the service is running; waiting for RUNNING
    // comes before counting registrations and connecting.
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));
    EXPECT_EQ(1u, coordinator.Registrations());
    {
        TextClient client;
        ASSERT_TRUE(client.Connect(Tollbeck::PipeNames::Antispam, Timeout)) << client.LastError();
        EXPECT_EQ("OK", client.Exchange("ClientSessionID=21"));
        EXPECT_EQ(0u, client.Exchange(Message("Subject: service"))
                          .find("Result\r\n0x00000000\r\n0.5\r\n1.0.0-standin\r\n5.0\r\nsession=21\r\n"));
        // Counted after the answer: the next answer on the connection comes after the count.
        EXPECT_EQ("OK", client.Exchange("ClientSessionID=22"));
    }
    // One message without the spam header was answered 0x00000000 and counted as not spam.
    EXPECT_EQ("1/0", Counts());

    EXPECT_EQ("Service successfully stopped.\n", ServiceControl::RunProgram(Program, "/stop"));
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    EXPECT_FALSE(PipeIsServed()) << "the pipe closes with the service";
}

TEST_F(JunkwatchMachineTest, ServiceRegistersWithTheCoordinatorServiceAndServes)
{
    int port = 0;
    std::string why;
    ASSERT_TRUE(Testing::WebServiceStandIn::Find(port, why)) << why;
    // The coordinator's start fetches its default configuration from the stand-in.
    ASSERT_TRUE(PutText(SettingsKey, "DefaultsServer", "127.0.0.1:" + std::to_string(port)));
    Testing::InstalledService coordinator("VantrelMailService.exe", L"VantrelMailSvc");
    Core::Win32::ScopedServiceHandle coordinatorService =
        ServiceControl::Open(L"VantrelMailSvc", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(coordinatorService);
    EXPECT_EQ("Service successfully started.\n",
              ServiceControl::RunProgram("VantrelMailService.exe", "/start"));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(Testing::WaitForServiceState(coordinatorService.Get(), SERVICE_RUNNING, status));

    Testing::InstalledService installed(Program, ServiceName);
    Core::Win32::ScopedServiceHandle service = ServiceControl::Open(ServiceName, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    EXPECT_EQ("Service successfully started.\n", ServiceControl::RunProgram(Program, "/start"));
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status))
        << "the coordinator service registered the anti-spam service";
    {
        TextClient client;
        ASSERT_TRUE(client.Connect(Tollbeck::PipeNames::Antispam, Timeout)) << client.LastError();
        EXPECT_EQ(0u, client.Exchange(Message("Subject: registered\r\nX-Test-Spam: yes"))
                          .find("Result\r\n0x00000001\r\n9.5\r\n"));
    }
    EXPECT_EQ("Service successfully stopped.\n", ServiceControl::RunProgram(Program, "/stop"));
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    // The registry fixture leaves this folder, which the coordinator service leaves behind, so it
    // is removed here.
    Testing::ScratchFolder::RemoveTree("C:\\ProgramData\\Vantrel");
}

// With no coordinator, the service stops by itself with 1062 (ERROR_SERVICE_NOT_ACTIVE) as its
// exit code. StartServiceW may succeed or fail, and its failure code is checked only when it
// fails.
TEST_F(JunkwatchMachineTest, ServiceWithoutTheCoordinatorEndsStoppedWith1062)
{
    Testing::InstalledService installed(Program, ServiceName);
    Core::Win32::ScopedServiceHandle service =
        ServiceControl::Open(ServiceName, SERVICE_START | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    // Wine's service manager may answer 1053 when the service stops before its start ends.
    if (!StartServiceW(service.Get(), 0, nullptr)) {
        EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT), GetLastError());
    }
    SERVICE_STATUS status = {};
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), status.dwWin32ExitCode);
}

TEST_F(JunkwatchMachineTest, IdleServiceStopsByItselfWithExitCodeZero)
{
    // A 10-second countdown; the wait for STOPPED below allows up to 90 s.
    ASSERT_TRUE(PutDword(ProductKey, "IdleTimeout", 10000));
    Testing::CoordinatorDouble coordinator(Tollbeck::PipeNames::Coordinator);
    Testing::InstalledService installed(Program, ServiceName);
    Core::Win32::ScopedServiceHandle service = ServiceControl::Open(ServiceName, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    EXPECT_EQ("Service successfully started.\n", ServiceControl::RunProgram(Program, "/start"));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));
    // Nobody classifies: the idle timer ends the service.
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status, 90000));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
}

// The idle stop under the service manager: STOP_PENDING while an answer written before it is
// still unread, the client then takes it, and the service ends with exit code 0.
TEST_F(JunkwatchMachineTest, IdleStopLetsAnUnreadAnswerBeTaken)
{
    // A 2-second countdown, so the stop comes soon after the answer is written.
    ASSERT_TRUE(PutDword(ProductKey, "IdleTimeout", 2000));
    Testing::CoordinatorDouble coordinator(Tollbeck::PipeNames::Coordinator);
    Testing::InstalledService installed(Program, ServiceName);
    Core::Win32::ScopedServiceHandle service = ServiceControl::Open(ServiceName, SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    EXPECT_EQ("Service successfully started.\n", ServiceControl::RunProgram(Program, "/start"));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));

    TextClient client;
    ASSERT_TRUE(client.Connect(Tollbeck::PipeNames::Antispam, Timeout)) << client.LastError();
    // Sent without reading, so the answer waits in the pipe while the countdown runs.
    ASSERT_TRUE(client.Send(Message("Subject: unread")));
    // The countdown starts again with the answer; it ends while the answer waits unread.
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOP_PENDING, status, 60000));
    EXPECT_EQ(0u, client.Read().find("Result\r\n0x00000000\r\n0.5\r\n")) << "the answer was dropped";
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status, 60000));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    // The message counts once, even though the stop came while its answer was unread.
    EXPECT_EQ("1/0", Counts());
}

TEST_F(JunkwatchMachineTest, StopRightAfterStartNeverHangs)
{
    Testing::CoordinatorDouble coordinator(Tollbeck::PipeNames::Coordinator);
    Testing::InstalledService installed(Program, ServiceName);
    Core::Win32::ScopedServiceHandle service =
        ServiceControl::Open(ServiceName, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    ASSERT_TRUE(service);
    // Ten starts, each followed at once by a stop, to catch a stop that races the start.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ("Service successfully started.\n", ServiceControl::RunProgram(Program, "/start"));
        // "/stop" is refused while the service is still starting: repeat it, bounded.
        std::string stopped;
        // The loop retries "/stop" until it succeeds or reports "not running" (the service already
        // stopped). Otherwise it gives up 30 s after the start; the unsigned subtraction stays
        // right across a GetTickCount wrap. Each try starts a new process, and the last output is
        // printed if the wait for STOPPED fails.
        const DWORD start = GetTickCount();
        while ((stopped = ServiceControl::RunProgram(Program, "/stop")) !=
                   "Service successfully stopped.\n" &&
               stopped != "The service is not running.\n" && GetTickCount() - start < StateLimit) {
        }
        SERVICE_STATUS status = {};
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status)) << stopped;
        EXPECT_EQ(0u, status.dwWin32ExitCode);
    }
}

}  // namespace
