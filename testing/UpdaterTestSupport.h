#ifndef TESTING_UPDATERTESTSUPPORT_H
#define TESTING_UPDATERTESTSUPPORT_H

// Test-only, header-only: the updater's test set-ups (the updater library links only into
// its own test program).

#include "core/win32/Windows.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ManualResetEvent.h"
#include "core/win32/ScopedHandle.h"
#include "testing/ClientTestSupport.h"
#include "testing/CoordinatorDouble.h"
#include "testing/PipeExchange.h"
#include "testing/ScratchFolder.h"
#include "testing/ScratchRegistryKey.h"
#include "updater/Service.h"

namespace UpdaterTesting {

using Testing::CoordinatorDouble;
using Tollbeck::Updater::Service;

inline const char* CurrentTest()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// The folder the test packages are made in (testing/make-update-packages.sh, a CTest
// fixture): "update-packages" beside the test program.
inline std::string PackageFolder()
{
    char path[MAX_PATH + 1] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\')) + "\\update-packages";
}

inline std::string Package(const char* name)
{
    return PackageFolder() + "\\" + name;
}

inline bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Waits up to ms for nothing to be at path (what the service removes in the background),
// looking every 20 ms.
inline bool WaitUntilGone(const std::string& path, DWORD ms)
{
    const Core::Win32::ScopedHandle pause(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    for (DWORD waited = 0; Exists(path); waited += 20) {
        if (waited >= ms)
            return false;
        WaitForSingleObject(pause.Get(), 20);
    }
    return true;
}

inline std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// The signature check's stand-in for tests whose packages need no signature.
inline LONG WINAPI TrustEverything(HWND, GUID*, _WINTRUST_DATA*)
{
    return 0;
}

// The installer's stand-in for a test that holds an install under way, as an installer that
// cannot be interrupted runs on: Install sets entered, then waits (at most 60 s) for released,
// and succeeds. One at a time in a process; the destructor lets a held install go.
class HeldInstall
{
public:
    HeldInstall() { current = this; }
    ~HeldInstall()
    {
        released.Set();
        current = nullptr;
    }
    HeldInstall(const HeldInstall&) = delete;
    HeldInstall& operator=(const HeldInstall&) = delete;

    static UINT WINAPI Install(LPCSTR, LPCSTR)
    {
        HeldInstall* hold = current;
        hold->entered.Set();
        hold->released.WaitOne(60000);
        return ERROR_SUCCESS;
    }

    Core::ManualResetEvent entered{false};
    Core::ManualResetEvent released{false};

private:
    static inline HeldInstall* volatile current = nullptr;
};

// A service over a scratch product key and temporary folder, registered with a coordinator
// double on the test's own pipe; its entries are the double's.
class HostedService
{
public:
    explicit HostedService(Service::Settings settings = Service::Settings())
        : key(CurrentTest()), folder(CurrentTest()), pipe(ClientTesting::PipeName()), coordinator(pipe)
    {
        settings.productRoot = HKEY_CURRENT_USER;
        settings.productKey = key.SubKeyPath().c_str();
        settings.tempFolder = folder.Path().c_str();
        settings.coordinatorPipe = pipe.c_str();
        settings.coordinatorTimeout = 15000;
        std::wstring event = L"Local\\VantrelTest-Notifier-" + std::to_wstring(GetCurrentProcessId()) + L"-";
        for (const char* c = CurrentTest(); *c != '\0'; ++c)
            event += static_cast<wchar_t>(*c);
        settings.notifierEvent = event.c_str();
        // No pipe of the updater's in unit tests.
        const DWORD one = 1;
        key.Put("UpdaterNoPipe", REG_DWORD, &one, sizeof(one));
        service.reset(new Service(settings));
    }

    // Starts the service and waits for its "Running" entry.
    ::testing::AssertionResult Start()
    {
        if (service->Start() != 1)
            return ::testing::AssertionFailure() << "Service::Start failed";
        if (!coordinator.WaitForEntries(1, 15000))
            return ::testing::AssertionFailure() << "no \"Running\" entry";
        return ::testing::AssertionSuccess();
    }

    // Stops the service (Stop(true)), prints how long that took, and expects it within a
    // second, with nothing logged after "Running" but "Stopped" (no thread terminated).
    void ExpectStopWithinASecond()
    {
        const ULONGLONG started = GetTickCount64();
        service->Stop(true);
        const ULONGLONG stopped = GetTickCount64() - started;
        printf("stopped %llu ms after the stop began\n", static_cast<unsigned long long>(stopped));
        EXPECT_LT(stopped, 1000u);
        EXPECT_EQ(std::vector<std::string>({"4/-1/Stopped"}), EntriesAfterRunning());
    }

    // The entries after "Running", as "<type>/<number>/<text>".
    std::vector<std::string> EntriesAfterRunning()
    {
        std::vector<std::string> lines;
        std::vector<CoordinatorDouble::Entry> entries = coordinator.Entries();
        for (size_t i = 1; i < entries.size(); ++i)
            lines.push_back(std::to_string(entries[i].eventType) + "/" +
                            std::to_string(static_cast<int32_t>(entries[i].number)) + "/" +
                            Narrow(entries[i].text));
        return lines;
    }

    Testing::ScratchRegistryKey key;
    Testing::ScratchFolder folder;
    std::wstring pipe;
    CoordinatorDouble coordinator;
    std::unique_ptr<Service> service;
};

// Sends one request on the updater's pipe and gives the answer, or "<result>" when none came
// within 60 s.
inline std::string Ask(Testing::PipeExchange& connection, const std::string& request)
{
    if (!connection.SendRaw(std::vector<uint8_t>(request.begin(), request.end())))
        return "<send failed>";
    std::vector<uint8_t> answer;
    const Testing::PipeExchange::Result result = connection.ReadMessage(60000, answer);
    if (result != Testing::PipeExchange::Result::Answer)
        return std::string("<") + Testing::PipeExchange::ResultName(result) + ">";
    return std::string(answer.begin(), answer.end());
}

}  // namespace UpdaterTesting

#endif  // TESTING_UPDATERTESTSUPPORT_H
