#include "updater/Service.h"

#include "core/win32/Windows.h"

#include <msi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/Client.h"
#include "core/Array.h"
#include "core/ManualResetEvent.h"
#include "core/Path.h"
#include "core/net/WebClient.h"
#include "core/Uri.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "core/win32/ScopedServiceHandle.h"
#include "protocol/MessageRecord.h"
#include "testing/ChildProcess.h"
#include "testing/ClientTestSupport.h"
#include "testing/CoordinatorDouble.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/FolderAccessList.h"
#include "testing/FolderLink.h"
#include "testing/PipeExchange.h"
#include "testing/PipeTestNames.h"
#include "testing/ScratchFolder.h"
#include "testing/ScratchRegistryKey.h"
#include "testing/SilentHttpServer.h"
#include "testing/StdoutCapture.h"
#include "testing/UnixCommand.h"
#include "testing/PipeNameSquatter.h"
#include "testing/UpdaterTestSupport.h"
#include "testing/WatchedRuns.h"
#include "testing/WebServiceStandIn.h"

using Testing::CoordinatorDouble;
using Testing::CoreStringText;
using Tollbeck::Updater::PackageInstaller;
using Tollbeck::Updater::Service;
using UpdaterTesting::CurrentTest;
using UpdaterTesting::Exists;
using UpdaterTesting::HostedService;
using UpdaterTesting::Narrow;
using UpdaterTesting::Package;

TEST(ServiceTest, PackageFileNameKeepsOnlyPlainNames)
{
    static const struct
    {
        const char* url;
        const char* name;
    } rows[] = {
        {"http://127.0.0.1/dl/setup.msi", "setup.msi"},
        {"http://127.0.0.1/Antispam.MSI", "Antispam.MSI"},
        {"http://127.0.0.1/p.msi?x=1", ""},
        {"http://127.0.0.1/dir/", ""},
        {"http://127.0.0.1/C:evil.msi", ""},
        {"http://127.0.0.1/dl/..", ""},
        {"http://127.0.0.1/dl/.", ""},
        {"http://127.0.0.1/a*b.msi", ""},
        {"http://127.0.0.1/a%22b.msi", "a%22b.msi"},  // not decoded: stays a plain name
        {"ftp://127.0.0.1/p.msi", "p.msi"},           // the download refuses the scheme
        {"http://127.0.0.1/COM1.msi", ""},            // devices: written into, read for ever
        {"http://127.0.0.1/dl/nul.msi", ""},
        {"http://127.0.0.1/lpt9.msi.", ""},
        {"http://127.0.0.1/Con", ""},
        {"http://127.0.0.1/COM10.msi", "COM10.msi"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.name, CoreStringText(Service::PackageFileName(Core::Uri(row.url))));
    }
}

TEST(ServiceTest, FirstCheckComesSoonerAfterARecordedCheckThenEverySixHours)
{
    const Core::DateTime now(133500000000000000LL, Core::DateTime::KindUtc);
    static const struct
    {
        const char* label;
        const char* lastUpdate;
        int64_t minutes;
    } rows[] = {
        {"recorded check", "2024-03-05T14:07:09", 1},
        {"no value", nullptr, 5},
        {"garbage", "garbage", 5},
        {"a date only", "2024-03-05", 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const Core::DateTime due = Service::FirstDueTime(now, row.lastUpdate);
        EXPECT_EQ(now.ticks + row.minutes * Core::DateTime::TicksPerMinute, due.ticks);
        EXPECT_EQ(Core::DateTime::KindUtc, due.kind);
    }
    EXPECT_EQ(now.ticks + 216000000000LL, Service::NextDueTime(now).ticks);
}

TEST(ServiceTest, InstallerMessagesOfTheErrorKindsAreKept)
{
    PackageInstaller installer(PackageInstaller::Settings(), nullptr, nullptr);
    static const struct
    {
        const char* label;
        UINT type;
        const char* message;
        const char* kept;
    } rows[] = {
        {"fatal exit", INSTALLMESSAGE_FATALEXIT, "a", "a"},
        {"error", INSTALLMESSAGE_ERROR, "b", "b"},
        {"error with icon and button bits", INSTALLMESSAGE_ERROR | MB_ICONERROR | MB_OK, "c", "c"},
        {"progress: the last error stays", INSTALLMESSAGE_PROGRESS, "p", "c"},
        {"warning: the last error stays", INSTALLMESSAGE_WARNING | MB_ICONWARNING, "w", "c"},
        {"error without text", INSTALLMESSAGE_ERROR, nullptr, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(0, PackageInstaller::OnInstallerMessage(&installer, row.type, row.message));
        EXPECT_EQ(row.kept, CoreStringText(installer.GetLastInstallerError()));
    }
    EXPECT_EQ(0, PackageInstaller::OnInstallerMessage(nullptr, INSTALLMESSAGE_ERROR, "x"));
}

TEST(ServiceTest, SecondStartWhileRunningGivesZeroAndStopLogsStopped)
{
    HostedService hosted;
    ASSERT_TRUE(hosted.Start());
    EXPECT_EQ(0, hosted.service->Start());
    hosted.service->Stop(true);
    ASSERT_TRUE(hosted.coordinator.WaitForEntries(2, 15000));
    std::vector<CoordinatorDouble::Entry> entries = hosted.coordinator.Entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(L"Running", entries[0].text);
    EXPECT_EQ(L"Stopped", entries[1].text);
    EXPECT_EQ(1u, hosted.coordinator.Registrations());
}

TEST(ServiceTest, StartWithoutTheCoordinatorFails)
{
    Service::Settings settings;
    const std::wstring pipe = ClientTesting::PipeName("-absent");
    settings.coordinatorPipe = pipe.c_str();
    Service service(settings);
    EXPECT_EQ(0, service.Start());
    EXPECT_FALSE(service.IsRunning());
}

namespace {

const LONG BadDigest = static_cast<LONG>(0x80096010);  // TRUST_E_BAD_DIGEST

LONG WINAPI RefuseEveryDigest(HWND, GUID*, _WINTRUST_DATA*)
{
    return BadDigest;
}

int WINAPI RecordingHandler(void*, UINT, LPCSTR)
{
    return 0;
}

// Copies a test package into the scratch folder under a name of the test's choosing.
std::string CopyPackage(const HostedService& hosted, const char* package, const char* name)
{
    const std::string copy = hosted.folder.Child(name);
    EXPECT_TRUE(CopyFileA(Package(package).c_str(), copy.c_str(), FALSE))
        << "CopyFileA " << Package(package) << " " << GetLastError();
    return copy;
}

// The entries of folder whose names begin with prefix.
std::vector<std::string> EntriesNamed(const std::string& folder, const char* prefix)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (strcmp(entry.cFileName, ".") != 0 && strcmp(entry.cFileName, "..") != 0)
            names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
}

std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.find_last_of('\\'));
}

// The installer, watched from inside while it runs: what it was handed, whether only the
// system may write the folder that is in, and what the installer logged beside it.
struct InstallerView
{
    std::string package;
    bool privateFolder = false;
    std::string log;
};
InstallerView installerView;

UINT WINAPI InstallAndWatch(LPCSTR packagePath, LPCSTR commandLine)
{
    installerView.package = packagePath;
    installerView.privateFolder = Testing::OnlyTheSystemWrites(FolderOf(packagePath));
    const UINT result = MsiInstallProductA(packagePath, commandLine);
    installerView.log = Testing::ReadFileBytes(FolderOf(packagePath) + "\\InstallerLog.txt");
    return result;
}

// True when the installer was handed Package.msi in a staging folder of its own under temp.
::testing::AssertionResult HandedAStagedCopy(const std::string& temp)
{
    const std::string start = temp + "\\" + PackageInstaller::StagingFolderName + " {";
    const std::string& package = installerView.package;
    if (package.compare(0, start.size(), start) != 0 || FolderOf(package).size() != start.size() + 37 ||
        package.substr(FolderOf(package).size()) != std::string("\\") + PackageInstaller::StagedPackageName)
        return ::testing::AssertionFailure() << "handed " << package;
    return ::testing::AssertionSuccess();
}

std::string UntrustedMessage(const std::string& path)
{
    return "The installer package is either incomplete or not properly signed.\r\nPackage=[" + path + "]";
}

}  // namespace

TEST(ServiceInstallTest, RefusedSignaturesGiveCodeMinusOneAndTwoEntries)
{
    static const struct
    {
        const char* label;
        const char* package;  // null: no such file
        const char* path;     // in place of a copy of the package
        bool refuseEveryDigest;
        const char* trustLibrary;
        const char* warning;  // "%s" stands for the path
    } rows[] = {
        {"unsigned", "antispam-1.3.msi", nullptr, false, "wintrust.dll",
         "WinVerifyTrust failed with error 0x800b0100\r\nFile=[%s]"},
        {"missing file", nullptr, nullptr, false, "wintrust.dll",
         "Unable to read the installer package (error 2)\r\nFile=[%s]"},
        // Not read at all: a read of the device would never end.
        {"a device", nullptr, "C:\\windows\\COM1.msi", false, "wintrust.dll",
         "Unable to read the installer package (error 222)\r\nFile=[%s]"},
        {"signed, but the check finds its digest bad", "antispam-1.3-signed.msi", nullptr, true,
         "wintrust.dll", "WinVerifyTrust failed with error 0x80096010\r\nFile=[%s]"},
        {"no signature library", "antispam-1.3-signed.msi", nullptr, false, "vantrel-missing-trust.dll",
         "Unable to find DLL entry point for WinVerifyTrust()."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Service::Settings settings;
        settings.trustLibrary = row.trustLibrary;
        if (row.refuseEveryDigest)
            settings.verifyTrust = RefuseEveryDigest;
        HostedService hosted(settings);
        ASSERT_TRUE(hosted.Start());
        const std::string path = row.path != nullptr      ? row.path
                                 : row.package != nullptr ? CopyPackage(hosted, row.package, "p.msi")
                                                          : hosted.folder.Child("none.msi");
        uint32_t code = 7;
        Core::String message("sentinel");
        EXPECT_FALSE(hosted.service->InstallPackage(path.c_str(), code, message));
        EXPECT_EQ(PackageInstaller::UntrustedCode, code);
        EXPECT_EQ(UntrustedMessage(path), CoreStringText(message));
        ASSERT_TRUE(hosted.coordinator.WaitForEntries(3, 15000));
        std::string warning = row.warning;
        const size_t at = warning.find("%s");
        if (at != std::string::npos)
            warning.replace(at, 2, path);
        const std::vector<std::string> expected = {"2/-1/" + warning, "1/-1/" + UntrustedMessage(path)};
        EXPECT_EQ(expected, hosted.EntriesAfterRunning());
        // Nothing ran the installer: no log of its; and no staging folder is left.
        EXPECT_FALSE(Exists(hosted.folder.Child("InstallerLog.txt")));
        EXPECT_TRUE(EntriesNamed(hosted.folder.Path(), PackageInstaller::StagingFolderName).empty());
    }
}

TEST(ServiceInstallTest, SignedPackageThatIsNoMsiIsRefusedSilently)
{
    HostedService hosted;
    ASSERT_TRUE(hosted.Start());
    const std::string path = CopyPackage(hosted, "antispam-1.3-signed.exe", "p.exe");
    uint32_t code = 7;
    Core::String message("sentinel");
    EXPECT_FALSE(hosted.service->InstallPackage(path.c_str(), code, message));
    EXPECT_EQ(7u, code);
    EXPECT_EQ("sentinel", CoreStringText(message));
    // Stopping logs "Stopped" right after "Running": nothing came between them.
    hosted.service->Stop(true);
    ASSERT_TRUE(hosted.coordinator.WaitForEntries(2, 15000));
    EXPECT_EQ(std::vector<std::string>({"4/-1/Stopped"}), hosted.EntriesAfterRunning());
}

TEST(ServiceInstallTest, FailedInstallGivesTheInstallersCodeAndRestoresItsSettings)
{
    Service::Settings settings;
    settings.installProduct = InstallAndWatch;
    installerView = InstallerView();
    HostedService hosted(settings);
    ASSERT_TRUE(hosted.Start());
    // Upper case: the extension is compared ignoring case.
    const std::string path = CopyPackage(hosted, "refused-signed.msi", "R.MSI");
    const INSTALLUILEVEL before = MsiSetInternalUI(INSTALLUILEVEL_BASIC, nullptr);
    const INSTALLUI_HANDLERA handlerBefore =
        MsiSetExternalUIA(RecordingHandler, INSTALLLOGMODE_ERROR, nullptr);
    // An earlier install's message must not come back with this failure.
    PackageInstaller::OnInstallerMessage(&hosted.service->Installer(), INSTALLMESSAGE_ERROR,
                                         "an earlier failure");

    uint32_t code = 7;
    Core::String message("sentinel");
    EXPECT_FALSE(hosted.service->InstallPackage(path.c_str(), code, message));
    // The launch condition fails: 1603, and the installer reports no error message.
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INSTALL_FAILURE), code);
    EXPECT_EQ("", CoreStringText(message));
    // The installer had a copy in a private folder made for it, and logged beside that; the
    // folder is gone with both, and nothing was written beside the package.
    EXPECT_TRUE(HandedAStagedCopy(hosted.folder.Path()));
    EXPECT_TRUE(installerView.privateFolder);
    EXPECT_FALSE(installerView.log.empty());
    EXPECT_FALSE(Exists(FolderOf(installerView.package)));
    EXPECT_TRUE(EntriesNamed(hosted.folder.Path(), PackageInstaller::StagingFolderName).empty());
    EXPECT_FALSE(Exists(hosted.folder.Child("InstallerLog.txt")));
    ASSERT_TRUE(hosted.coordinator.WaitForEntries(2, 15000));
    EXPECT_EQ(std::vector<std::string>({"4/-1/Running installer package ...\r\nPackage=[" + path + "]"}),
              hosted.EntriesAfterRunning());

    EXPECT_EQ(INSTALLUILEVEL_BASIC, MsiSetInternalUI(INSTALLUILEVEL_NOCHANGE, nullptr));
    EXPECT_EQ(RecordingHandler, MsiSetExternalUIA(handlerBefore, 0, nullptr));
    MsiSetInternalUI(before, nullptr);
}

TEST(ServiceInstallTest, InstallWaitingWhenTheServiceStopsGivesUp)
{
    HostedService hosted;
    ASSERT_TRUE(hosted.Start());
    hosted.service->Stop(true);
    uint32_t code = 7;
    Core::String message("sentinel");
    EXPECT_FALSE(hosted.service->InstallPackage(Package("antispam-1.3-signed.msi").c_str(), code, message));
    EXPECT_EQ(PackageInstaller::StoppingCode, code);
    EXPECT_EQ("", CoreStringText(message));
}

// The last resort, driven: an installing thread that has not ended within its join time-out is
// terminated, and the service says so in an error entry. (Its real time-out is minutes.)
TEST(ServiceInstallTest, InstallingThreadTerminatedAtTheStopLeavesAnErrorEntry)
{
    UpdaterTesting::HeldInstall held;
    Service::Settings settings;
    settings.installProduct = UpdaterTesting::HeldInstall::Install;
    settings.installJoinTimeout = 200;
    HostedService hosted(settings);
    ASSERT_TRUE(hosted.Start());
    struct Caller
    {
        Service* service;
        std::string path;
        uint32_t code = 7;
        bool installed = true;
    } caller{hosted.service.get(), CopyPackage(hosted, "antispam-1.3-signed.msi", "p.msi")};
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* parameter) -> DWORD {
            Caller& caller = *static_cast<Caller*>(parameter);
            Core::String message;
            caller.installed = caller.service->InstallPackage(caller.path.c_str(), caller.code, message);
            return 0;
        },
        &caller, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    ASSERT_TRUE(held.entered.WaitOne(30000));
    hosted.service->Stop(true);
    // The caller gave up at the stop; the installer was still running.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000));
    CloseHandle(thread);
    EXPECT_FALSE(caller.installed);
    EXPECT_EQ(PackageInstaller::StoppingCode, caller.code);
    ASSERT_TRUE(hosted.coordinator.WaitForEntries(4, 15000));
    std::vector<std::string> entries = hosted.EntriesAfterRunning();
    std::sort(entries.begin(), entries.end());
    const std::vector<std::string> expected = {
        "1/" + std::to_string(Service::TerminatedCode) +
            "/The updater's installing thread did not end within its time after the stop and was terminated.",
        "4/-1/Running installer package ...\r\nPackage=[" + caller.path + "]",
        "4/-1/Stopped",
    };
    EXPECT_EQ(expected, entries);
}

namespace {

// The installer's stand-in: swaps the requester's package for an unsigned one once the
// signature check is over, then notes which file it was handed and what that file holds.
std::string swapPath;
std::string installedPath;
std::string installedBytes;

UINT WINAPI SwapThenRecord(LPCSTR packagePath, LPCSTR)
{
    EXPECT_TRUE(CopyFileA(Package("antispam-1.3.msi").c_str(), swapPath.c_str(), FALSE)) << GetLastError();
    installedPath = packagePath;
    installedBytes = Testing::ReadFileBytes(packagePath);
    return ERROR_SUCCESS;
}

}  // namespace

TEST(ServiceInstallTest, PackageSwappedAfterTheCheckIsNotWhatGetsInstalled)
{
    Service::Settings settings;
    settings.installProduct = SwapThenRecord;
    HostedService hosted(settings);
    ASSERT_TRUE(hosted.Start());
    const std::string path = CopyPackage(hosted, "antispam-1.3-signed.msi", "p.msi");
    swapPath = path;
    installedPath.clear();
    installedBytes.clear();
    uint32_t code = 7;
    Core::String message("sentinel");
    EXPECT_TRUE(hosted.service->InstallPackage(path.c_str(), code, message));
    EXPECT_EQ(0u, code);
    // The installer had the verified copy, signed, whatever the requester's path holds now.
    installerView.package = installedPath;
    EXPECT_TRUE(HandedAStagedCopy(hosted.folder.Path()));
    EXPECT_EQ(Testing::ReadFileBytes(Package("antispam-1.3-signed.msi")), installedBytes);
    EXPECT_EQ(Testing::ReadFileBytes(Package("antispam-1.3.msi")), Testing::ReadFileBytes(path));
    EXPECT_FALSE(Exists(FolderOf(installedPath)));
    // The entry names the package as the requester did.
    EXPECT_EQ(std::vector<std::string>({"4/-1/Running installer package ...\r\nPackage=[" + path + "]"}),
              hosted.EntriesAfterRunning());
}

TEST(ServiceInstallTest, EachCheckHasANewPrivateUpdatesFolderAndTheLastOneGoes)
{
    HostedService hosted;
    // A folder under the old fixed name, as anyone could have made it, is never used.
    const std::string planted = hosted.folder.Child(Service::UpdatesFolderName);
    ASSERT_TRUE(CreateDirectoryA(planted.c_str(), nullptr));
    Testing::WriteFileBytes(planted + "\\p.msi", "planted");
    Core::String first;
    ASSERT_TRUE(hosted.service->PrepareUpdatesFolder(first));
    const std::string start = planted + " {";
    EXPECT_EQ(start, CoreStringText(first).substr(0, start.size()));
    EXPECT_TRUE(Testing::OnlyTheSystemWrites(CoreStringText(first)));
    Testing::WriteFileBytes(CoreStringText(first) + "\\p.msi", "downloaded");
    Core::String second;
    ASSERT_TRUE(hosted.service->PrepareUpdatesFolder(second));
    EXPECT_NE(CoreStringText(first), CoreStringText(second));
    EXPECT_FALSE(Exists(CoreStringText(first)));
    EXPECT_TRUE(Exists(CoreStringText(second)));
    EXPECT_EQ("planted", Testing::ReadFileBytes(planted + "\\p.msi"));
}

TEST(ServiceInstallTest, PathMixingSeparatorsLogsOnlyBesideTheStagedCopy)
{
    Service::Settings settings;
    settings.installProduct = InstallAndWatch;
    installerView = InstallerView();
    HostedService hosted(settings);
    ASSERT_TRUE(hosted.Start());
    ASSERT_TRUE(CreateDirectoryA(hosted.folder.Child("chosen").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(hosted.folder.Child("chosen\\inner").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(hosted.folder.Child("sample").c_str(), nullptr));
    CopyPackage(hosted, "refused-signed.msi", "sample\\p.msi");
    // The folder before the last '\' is "chosen"; the file is in "sample".
    const std::string path = hosted.folder.Child("chosen\\inner/../../sample/p.msi");
    uint32_t code = 7;
    Core::String message("sentinel");
    EXPECT_FALSE(hosted.service->InstallPackage(path.c_str(), code, message));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INSTALL_FAILURE), code);
    EXPECT_TRUE(HandedAStagedCopy(hosted.folder.Path()));
    EXPECT_FALSE(installerView.log.empty());
    EXPECT_FALSE(Exists(hosted.folder.Child("chosen\\InstallerLog.txt")));
    EXPECT_FALSE(Exists(hosted.folder.Child("chosen\\inner\\InstallerLog.txt")));
    EXPECT_FALSE(Exists(hosted.folder.Child("sample\\InstallerLog.txt")));
    EXPECT_FALSE(Exists(hosted.folder.Child("InstallerLog.txt")));
}

namespace {

UINT WINAPI InstallAndSucceed(LPCSTR packagePath, LPCSTR)
{
    installerView.package = packagePath;
    installerView.privateFolder = Testing::OnlyTheSystemWrites(FolderOf(packagePath));
    return ERROR_SUCCESS;
}

}  // namespace

TEST(ServiceInstallTest, WhatOthersLeftUnderTheStagingNamesBlocksNoInstallAndIsNeverWrittenThrough)
{
    Service::Settings settings;
    settings.installProduct = InstallAndSucceed;
    installerView = InstallerView();
    HostedService hosted(settings);
    const std::string elsewhere = hosted.folder.Child("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    Testing::WriteFileBytes(elsewhere + "\\kept.txt", "kept");
    // Under the old fixed name and under the prefix: a folder where the copy would go, a link
    // where the log would go, a link in the place of a whole staging folder.
    const std::string fixed = hosted.folder.Child(PackageInstaller::StagingFolderName);
    const std::string guessed = fixed + " {00000000-0000-0000-0000-000000000000}";
    for (const std::string& folder : {fixed, guessed}) {
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((folder + "\\" + PackageInstaller::StagedPackageName).c_str(), nullptr));
        Testing::MakeFileLink(folder + "\\InstallerLog.txt", elsewhere + "\\kept.txt");
    }
    const bool linked = Testing::MakeFolderLink(fixed + " {11111111-1111-1111-1111-111111111111}", elsewhere);
    // What an install that ended with its process leaves: gone once the worker has started.
    const std::string crashed = fixed + " {22222222-2222-2222-2222-222222222222}";
    ASSERT_TRUE(CreateDirectoryA(crashed.c_str(), nullptr));
    Testing::WriteFileBytes(crashed + "\\" + PackageInstaller::StagedPackageName, "package");
    Testing::WriteFileBytes(crashed + "\\InstallerLog.txt", "log");
    ASSERT_TRUE(hosted.Start());
    // Removed beside the service's work, soon after the start.
    EXPECT_TRUE(UpdaterTesting::WaitUntilGone(crashed, 30000));
    EXPECT_TRUE(UpdaterTesting::WaitUntilGone(guessed + "\\" + PackageInstaller::StagedPackageName, 30000));
    const std::string path = CopyPackage(hosted, "antispam-1.3-signed.msi", "p.msi");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        uint32_t code = 7;
        Core::String message("sentinel");
        EXPECT_TRUE(hosted.service->InstallPackage(path.c_str(), code, message)) << code;
        EXPECT_EQ(0u, code);
        EXPECT_TRUE(HandedAStagedCopy(hosted.folder.Path()));
        EXPECT_TRUE(installerView.privateFolder);
        EXPECT_NE(guessed, FolderOf(installerView.package));
    }
    // Nothing went through a link.
    EXPECT_EQ("kept", Testing::ReadFileBytes(elsewhere + "\\kept.txt"));
    EXPECT_EQ(std::vector<std::string>({"kept.txt"}), EntriesNamed(elsewhere, ""));
    printf("folder link planted: %d\n", linked);
}

TEST(ServiceTest, NoPipeValueOfAnyTypeTurnsThePipeOff)
{
    static const struct
    {
        const char* label;
        DWORD type;  // REG_NONE: no value
        const char* data;
        DWORD size;
        bool pipe;
    } rows[] = {
        {"DWORD 1", REG_DWORD, "\x01\x00\x00\x00", 4, false},
        {"REG_SZ \"1\"", REG_SZ, "1", 2, false},
        {"REG_BINARY 01 00 00 00", REG_BINARY, "\x01\x00\x00\x00", 4, false},
        {"DWORD 0", REG_DWORD, "\x00\x00\x00\x00", 4, true},
        {"missing", REG_NONE, nullptr, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Service::Settings settings;
        const std::wstring pipeName =
            Testing::PipeNameForTest(L"nopipe") + L"-" + std::to_wstring(&row - rows);
        settings.pipeName = pipeName.c_str();
        HostedService hosted(settings);
        if (row.type == REG_NONE)
            RegDeleteValueA(hosted.key.Handle(), "UpdaterNoPipe");
        else
            hosted.key.Put("UpdaterNoPipe", row.type, row.data, row.size);
        Testing::StdoutCapture capture;
        ASSERT_TRUE(hosted.Start());
        // The worker listens, or not, before it logs "Running".
        const DWORD opened = Testing::PipeOpenError(pipeName);
        if (row.pipe)
            EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), opened);
        else
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), opened);
        hosted.service->Stop(true);
        capture.Finish();
    }
}

namespace {

// Plants count files under each leftover prefix in folder, as any local user can in the
// system's temporary folder; the paths of the last one of each prefix.
std::vector<std::string> PlantLeftovers(const std::string& folder, int count)
{
    std::vector<std::string> last;
    for (const char* prefix : {PackageInstaller::StagingFolderName, Service::UpdatesFolderName}) {
        std::string path;
        for (int i = 0; i < count; ++i) {
            path = folder + "\\" + prefix + " planted " + std::to_string(i);
            HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            EXPECT_NE(INVALID_HANDLE_VALUE, file) << path << " " << GetLastError();
            CloseHandle(file);
        }
        last.push_back(path);
    }
    return last;
}

}  // namespace

// Entries planted under the leftover prefixes (and links named like them, to outside the
// folder) cost nothing a client sees: the pipe answers as soon as the service runs, the entries
// go in the background, and whatever a link points at stays as it was.
TEST(ServiceTest, PlantedLeftoversDelayNotThePipeAndGoWithoutFollowingALink)
{
    Service::Settings settings;
    const std::wstring pipeName = Testing::PipeNameForTest(L"leftovers");
    settings.pipeName = pipeName.c_str();
    HostedService hosted(settings);
    RegDeleteValueA(hosted.key.Handle(), "UpdaterNoPipe");
    // What the links point at: outside the folder, under the very names of the links.
    Testing::ScratchFolder outside("ServiceLeftoversOutside");
    const std::string fileName = std::string(PackageInstaller::StagingFolderName) + " {linked file}";
    const std::string folderName = std::string(Service::UpdatesFolderName) + " {linked folder}";
    Testing::WriteFileBytes(outside.Child(fileName.c_str()), "kept");
    ASSERT_TRUE(CreateDirectoryA(outside.Child(folderName.c_str()).c_str(), nullptr));
    Testing::WriteFileBytes(outside.Child((folderName + "\\kept.txt").c_str()), "kept");
    const bool fileLinked =
        Testing::MakeFileLink(hosted.folder.Child(fileName.c_str()), outside.Child(fileName.c_str()));
    const bool folderLinked =
        Testing::MakeFolderLink(hosted.folder.Child(folderName.c_str()), outside.Child(folderName.c_str()));
    const std::vector<std::string> last = PlantLeftovers(hosted.folder.Path(), 2000);

    Testing::StdoutCapture capture;
    ASSERT_TRUE(hosted.Start());
    const ULONGLONG running = GetTickCount64();
    Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(connection.Connect(pipeName, 20000)) << connection.LastError();
    EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "hello"));
    const ULONGLONG answered = GetTickCount64() - running;
    for (const std::string& path : last)
        EXPECT_TRUE(UpdaterTesting::WaitUntilGone(path, 120000)) << path;
    const ULONGLONG removed = GetTickCount64() - running;
    connection.Close();
    hosted.service->Stop(true);
    capture.Finish();
    printf("4000 planted entries: the pipe answered %llu ms after \"Running\", all were gone after %llu ms; "
           "links made: file %d, folder %d\n",
           static_cast<unsigned long long>(answered), static_cast<unsigned long long>(removed), fileLinked,
           folderLinked);
    EXPECT_LT(answered, 1000u);
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside.Child(fileName.c_str())));
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside.Child((folderName + "\\kept.txt").c_str())));
    // Only "Stopped" after "Running": nothing was terminated.
    EXPECT_EQ(std::vector<std::string>({"4/-1/Stopped"}), hosted.EntriesAfterRunning());
}

TEST(ServiceTest, StopWhileLeftoversAreRemovedEndsWithinASecond)
{
    HostedService hosted;
    PlantLeftovers(hosted.folder.Path(), 3000);
    ASSERT_TRUE(hosted.Start());
    hosted.ExpectStopWithinASecond();
}

// A name another server took before the start (its instance, or its mutex) leaves the updater
// without its pipe, as "UpdaterNoPipe" would: a warning names the pipe and why, then the
// worker runs its schedule ("Running").
TEST(ServiceTest, PipeNameTakenLeavesTheScheduleRunningAndSaysSo)
{
    for (const Testing::TakenName& row : Testing::TakenNames()) {
        SCOPED_TRACE(row.label);
        Service::Settings settings;
        const std::wstring pipeName =
            Testing::PipeNameForTest(L"taken") + L"-" + std::to_wstring(&row - Testing::TakenNames().data());
        settings.pipeName = pipeName.c_str();
        HostedService hosted(settings);
        RegDeleteValueA(hosted.key.Handle(), "UpdaterNoPipe");
        Testing::PipeNameSquatter squatter(pipeName, row.hold);
        ASSERT_TRUE(squatter.Holding()) << "squatting: " << squatter.LastError();
        Testing::StdoutCapture capture;
        ASSERT_EQ(1, hosted.service->Start());
        ASSERT_TRUE(hosted.coordinator.WaitForEntries(2, 15000));
        EXPECT_TRUE(hosted.service->IsRunning());
        const std::vector<CoordinatorDouble::Entry> entries = hosted.coordinator.Entries();
        ASSERT_EQ(2u, entries.size());
        const std::string name = Narrow(pipeName);
        const std::string text = Narrow(entries[0].text);
        EXPECT_EQ(Tollbeck::Client::WarningEventType, entries[0].eventType);
        EXPECT_EQ(0u, text.find("Another server is listening on " + name + ": ")) << text;
        EXPECT_NE(std::string::npos, text.find(row.reason)) << text;
        EXPECT_NE(std::string::npos, text.find("The updater runs its schedule without its pipe.")) << text;
        EXPECT_EQ(L"Running", entries[1].text);
        hosted.service->Stop(true);
        EXPECT_EQ("Another server is listening on " + name + "\r\n", capture.Finish());
    }
}

namespace {

// An update check against the web-service stand-in: the test publishes its manifest and
// packages under "/updates/<test>-<pid>/" and records versions under the scratch key.
class CheckFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        found = Testing::WebServiceStandIn::Find(port, why);
        base = "/updates/" + std::string(CurrentTest()) + "-" + std::to_string(GetCurrentProcessId());
    }

    std::string Url(const std::string& name) const
    {
        return Testing::WebServiceStandIn::Url(port, base + "/" + name);
    }

    ::testing::AssertionResult Publish(const std::string& nameAndQuery, const std::string& body)
    {
        std::string failure;
        if (!Testing::WebServiceStandIn::Publish(port, base + "/" + nameAndQuery, body, failure))
            return ::testing::AssertionFailure() << failure;
        return ::testing::AssertionSuccess();
    }

    // The stand-in's requests for this test's paths, in order, as "GET <name>".
    std::vector<std::string> Requested()
    {
        Core::Net::WebClient web;
        std::unique_ptr<Core::String> log(
            web.DownloadString(Testing::WebServiceStandIn::Url(port, "/log").c_str()));
        std::vector<std::string> lines;
        std::string text = log ? CoreStringText(*log) : "";
        const std::string prefix = "GET " + Testing::WebServiceStandIn::Url(port, base + "/");
        const std::string plainPrefix = "GET " + base + "/";
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            start = end == std::string::npos ? text.size() : end + 1;
            if (line.compare(0, plainPrefix.size(), plainPrefix) == 0)
                lines.push_back("GET " + line.substr(plainPrefix.size()));
            else if (line.compare(0, prefix.size(), prefix) == 0)
                lines.push_back("GET " + line.substr(prefix.size()));
        }
        return lines;
    }

    // Waits up to ms until the stand-in was asked for request ("GET <name>"), looking every 200 ms.
    bool WaitForRequest(const std::string& request, DWORD ms)
    {
        Core::ManualResetEvent pause(false);
        for (DWORD waited = 0; waited < ms; waited += 200) {
            const std::vector<std::string> requested = Requested();
            if (std::find(requested.begin(), requested.end(), request) != requested.end())
                return true;
            pause.WaitOne(200);
        }
        return false;
    }

    static void PutVersion(HostedService& hosted, const char* product, const char* version)
    {
        HKEY versions = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(hosted.key.Handle(), "Versions", 0, nullptr, 0, KEY_WRITE,
                                                 nullptr, &versions, nullptr));
        RegSetValueExA(versions, product, 0, REG_SZ, reinterpret_cast<const BYTE*>(version),
                       static_cast<DWORD>(strlen(version) + 1));
        RegCloseKey(versions);
    }

    // The recorded "LastUpdateUtc", or "" when there is none: 19 characters. (Written without
    // a NUL; Wine's registry adds one when it converts the text, so the size is not checked.)
    static std::string LastUpdate(HostedService& hosted)
    {
        wchar_t text[64] = {};
        DWORD size = sizeof(text) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegQueryValueExW(hosted.key.Handle(), L"LastUpdateUtc", nullptr, &type,
                             reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS)
            return "";
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
        std::string value = Narrow(std::wstring(text, size / sizeof(wchar_t)));
        value = value.substr(0, value.find('\0'));
        EXPECT_EQ(19u, value.size()) << value;
        return value;
    }

    // The last check's updates folder; "" when there is none.
    static std::string UpdatesFolder(HostedService& hosted)
    {
        const std::vector<std::string> names = EntriesNamed(hosted.folder.Path(), Service::UpdatesFolderName);
        return names.size() == 1 ? hosted.folder.Child(names[0].c_str()) : std::string();
    }

    // The names of the files in the updates folder.
    static std::vector<std::string> Downloaded(HostedService& hosted)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((UpdatesFolder(hosted) + "\\*").c_str(), &entry);
        if (find == INVALID_HANDLE_VALUE)
            return names;
        do {
            if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(entry.cFileName);
        } while (FindNextFileA(find, &entry));
        FindClose(find);
        return names;
    }

    std::string Manifest(const char* version, const std::vector<std::string>& mirrors) const
    {
        std::string xml = "<Updates><Antispam version=\"" + std::string(version) + "\"><Application>";
        for (const std::string& mirror : mirrors)
            xml += "<Url>" + Url(mirror) + "</Url>";
        return xml + "</Application></Antispam></Updates>";
    }

    bool found = false;
    int port = 0;
    std::string why;
    std::string base;
};

int StartAtTheLast(int count)
{
    return count - 1;
}

int StartAtTheFirst(int)
{
    return 0;
}

// The service whose Stop the next mirror choice calls, and how often it was asked.
Service* volatile serviceToStop = nullptr;
volatile LONG mirrorChoices = 0;

int StopTheService(int)
{
    InterlockedIncrement(&mirrorChoices);
    serviceToStop->Stop(false);
    return 0;
}

}  // namespace

class ServiceCheckTest : public CheckFixture
{
};

TEST_F(ServiceCheckTest, ManifestFailuresStillRecordTheCheck)
{
    ASSERT_TRUE(found) << why;
    ASSERT_TRUE(Publish("malformed.xml", "<Updates><Antispam version=\"1.3\"><Application>"));
    const struct
    {
        const char* label;
        std::string url;
    } rows[] = {
        {"a 404 page", Url("never-published.xml")},
        {"malformed", Url("malformed.xml")},
        {"https", "https://127.0.0.1:" + std::to_string(port) + base + "/manifest.xml"},
        {"a closed port", "http://127.0.0.1:1/manifest.xml"},
        {"no URL at all", "not a url"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        HostedService hosted;
        PutVersion(hosted, "Antispam", "1.2");
        ASSERT_TRUE(hosted.Start());
        EXPECT_EQ(1, hosted.service->CheckForUpdates(row.url.c_str()));
        Core::DateTime recorded;
        EXPECT_TRUE(Core::DateTime::TryParseExact(LastUpdate(hosted).c_str(), "s", recorded))
            << LastUpdate(hosted);
        EXPECT_TRUE(Downloaded(hosted).empty());
        EXPECT_TRUE(hosted.EntriesAfterRunning().empty());
    }
}

TEST_F(ServiceCheckTest, ManifestLongerThanItsBoundIsNotRead)
{
    ASSERT_TRUE(found) << why;
    const struct
    {
        const char* label;
        uint64_t length;
        bool read;
    } rows[] = {
        {"at the bound", Service::LargestManifest, true},
        {"one byte past it", Service::LargestManifest + 1, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A manifest that names a newer package, padded with a comment to the length.
        const std::string mirror = "p-" + std::to_string(&row - rows) + ".msi";
        const std::string manifest = Manifest("1.3", {mirror});
        const std::string open = "<Updates><!--";
        const std::string close = "-->" + manifest.substr(std::string("<Updates>").size());
        const std::string padded =
            open + std::string(static_cast<size_t>(row.length) - open.size() - close.size(), ' ') + close;
        ASSERT_EQ(row.length, padded.size());
        const std::string name = "long-" + std::to_string(&row - rows) + ".xml";
        ASSERT_TRUE(Publish(name, padded));
        HostedService hosted;
        PutVersion(hosted, "Antispam", "1.2");
        ASSERT_TRUE(hosted.Start());
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ(1, hosted.service->CheckForUpdates(Url(name).c_str()));
        printf("%s: checked in %llu ms\n", row.label,
               static_cast<unsigned long long>(GetTickCount64() - started));
        const std::vector<std::string> requested = Requested();
        const bool packageAsked =
            std::find(requested.begin(), requested.end(), "GET " + mirror) != requested.end();
        EXPECT_EQ(row.read, packageAsked);
        EXPECT_NE("", LastUpdate(hosted));
    }
}

TEST_F(ServiceCheckTest, MirrorsAreTriedOnceEachFromTheStartIndex)
{
    ASSERT_TRUE(found) << why;
    ASSERT_TRUE(Publish("manifest.xml", Manifest("1.3", {"m0/p.msi", "m1/p.msi", "m2/p.msi"})));
    Service::Settings settings;
    settings.mirrorStart = StartAtTheLast;
    HostedService hosted(settings);
    PutVersion(hosted, "Antispam", "1.2");
    ASSERT_TRUE(hosted.Start());
    EXPECT_EQ(1, hosted.service->CheckForUpdates(Url("manifest.xml").c_str()));
    const std::vector<std::string> expected = {"GET manifest.xml", "GET m2/p.msi", "GET m0/p.msi",
                                               "GET m1/p.msi"};
    EXPECT_EQ(expected, Requested());
    // Every mirror answered 404: nothing kept, nothing installed.
    EXPECT_TRUE(Downloaded(hosted).empty());
    EXPECT_TRUE(hosted.EntriesAfterRunning().empty());
    EXPECT_NE("", LastUpdate(hosted));
}

TEST_F(ServiceCheckTest, NewerPackageIsDownloadedFromTheNextMirrorAndHandedToTheInstaller)
{
    ASSERT_TRUE(found) << why;
    const std::string package = Testing::ReadFileBytes(Package("refused-signed.msi"));
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(Publish("good/p.msi", package));
    ASSERT_TRUE(Publish("short/p.msi?mode=short", package));
    ASSERT_TRUE(Publish("manifest.xml", Manifest("1.3", {"missing/p.msi", "short/p.msi", "good/p.msi"})));
    Service::Settings settings;
    settings.mirrorStart = StartAtTheFirst;
    HostedService hosted(settings);
    PutVersion(hosted, "Antispam", "1.2");
    ASSERT_TRUE(hosted.Start());
    EXPECT_EQ(1, hosted.service->CheckForUpdates(Url("manifest.xml").c_str()));
    // A 404 and a cut body are not packages: the third mirror's is installed (and fails on its
    // launch condition, which leaves the machine as it was).
    const std::string path = UpdatesFolder(hosted) + "\\p.msi";
    EXPECT_EQ(std::vector<std::string>({"4/-1/Running installer package ...\r\nPackage=[" + path + "]"}),
              hosted.EntriesAfterRunning());
    EXPECT_EQ(package, Testing::ReadFileBytes(path));
    EXPECT_TRUE(EntriesNamed(hosted.folder.Path(), PackageInstaller::StagingFolderName).empty());
    EXPECT_FALSE(Exists(UpdatesFolder(hosted) + "\\InstallerLog.txt"));
    EXPECT_NE("", LastUpdate(hosted));
}

TEST_F(ServiceCheckTest, VersionsThatAreNotOlderOrDoNotCompareAreSkipped)
{
    ASSERT_TRUE(found) << why;
    const struct
    {
        const char* installed;
        const char* available;
    } rows[] = {{"1.3", "1.3"}, {"1.10", "1.9"}, {"1.3", "1.2.x.1"}, {"1.x", "1.3"}, {"1.2", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.installed) + " vs " + row.available);
        const std::string manifest = "manifest-" + std::string(row.installed) + "-" + row.available + ".xml";
        ASSERT_TRUE(Publish(manifest, Manifest(row.available, {"p.msi"})));
        HostedService hosted;
        PutVersion(hosted, "Antispam", row.installed);
        ASSERT_TRUE(hosted.Start());
        EXPECT_EQ(1, hosted.service->CheckForUpdates(Url(manifest).c_str()));
    }
    // Only manifests were fetched, never a package.
    for (const std::string& request : Requested())
        EXPECT_EQ(0u, request.find("GET manifest-")) << request;
}

TEST_F(ServiceCheckTest, PackageUrlWithAQueryOrADeviceNameIsStoredUnderATemporaryNameAndNeverInstalled)
{
    ASSERT_TRUE(found) << why;
    const std::string package = Testing::ReadFileBytes(Package("antispam-1.3-signed.msi"));
    static const struct
    {
        const char* published;
        const char* url;
    } rows[] = {
        {"q.msi", "q.msi?channel=1"},
        // A device's name would have the check write into the device and read it for ever.
        {"COM1.msi", "COM1.msi"},
        {"d/nul.msi", "d/nul.msi"},
        {"lpt9.msi.", "lpt9.msi."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        ASSERT_TRUE(Publish(row.published, package));
        const std::string manifest = "manifest-" + std::to_string(&row - rows) + ".xml";
        ASSERT_TRUE(Publish(manifest, Manifest("1.3", {row.url})));
        HostedService hosted;
        PutVersion(hosted, "Antispam", "1.2");
        ASSERT_TRUE(hosted.Start());
        EXPECT_EQ(1, hosted.service->CheckForUpdates(Url(manifest).c_str()));
        std::vector<std::string> downloaded = Downloaded(hosted);
        ASSERT_EQ(1u, downloaded.size());
        EXPECT_NE(std::string::npos, downloaded[0].find(".tmp")) << downloaded[0];
        EXPECT_EQ(package, Testing::ReadFileBytes(UpdatesFolder(hosted) + "\\" + downloaded[0]));
        // Trusted, but not ".msi": refused without a word.
        EXPECT_TRUE(hosted.EntriesAfterRunning().empty());
    }
}

TEST_F(ServiceCheckTest, StoppingDuringACheckLeavesTheRestOfTheProductsAndRecordsTheCheck)
{
    ASSERT_TRUE(found) << why;
    const std::string manifest =
        "<Updates><Antispam version=\"2\"><Application><Url>" + Url("a1/p.msi") + "</Url><Url>" +
        Url("a2/p.msi") + "</Url></Application></Antispam><Bravo version=\"2\"><Application><Url>" +
        Url("b1/p.msi") + "</Url><Url>" + Url("b2/p.msi") + "</Url></Application></Bravo></Updates>";
    ASSERT_TRUE(Publish("manifest.xml", manifest));
    Service::Settings settings;
    settings.mirrorStart = StopTheService;
    HostedService hosted(settings);
    PutVersion(hosted, "Antispam", "1");
    PutVersion(hosted, "Bravo", "1");
    ASSERT_TRUE(hosted.Start());
    serviceToStop = hosted.service.get();
    mirrorChoices = 0;
    EXPECT_EQ(1, hosted.service->CheckForUpdates(Url("manifest.xml").c_str()));
    serviceToStop = nullptr;
    // Whichever product came first (the registry decides the order), the second was not begun,
    // and no mirror was asked once the service was stopping.
    EXPECT_EQ(1, mirrorChoices);
    EXPECT_EQ(std::vector<std::string>({"GET manifest.xml"}), Requested());
    EXPECT_NE("", LastUpdate(hosted));
}

// A stop while the worker's check waits on a download that stalls: the download ends at the
// stop, "Stopped" is logged at once, and neither the download's file nor the updates folder is
// left. (The worker's first check comes a minute after the start, as a recorded check makes it.)
TEST_F(ServiceCheckTest, WorkerStoppedDuringAStalledDownloadEndsWithinASecondAndLeavesNothing)
{
    ASSERT_TRUE(found) << why;
    // Its headers and one byte, then nothing for a minute.
    ASSERT_TRUE(Publish("stalled/p.msi?chunk=1&delay=60000", std::string(1024, 'p')));
    ASSERT_TRUE(Publish("manifest.xml", Manifest("1.3", {"stalled/p.msi"})));
    HostedService hosted;
    PutVersion(hosted, "Antispam", "1.2");
    const char stamp[] = "2024-03-05T14:07:09";
    hosted.key.Put("LastUpdateUtc", REG_SZ, stamp, sizeof(stamp) - 1);
    const std::string url = Url("manifest.xml");
    hosted.key.Put("UpdateURL", REG_SZ, url.c_str(), static_cast<DWORD>(url.size() + 1));
    ASSERT_TRUE(hosted.Start());
    ASSERT_TRUE(WaitForRequest("GET stalled/p.msi", 120000)) << "no download within 120 s";
    ASSERT_FALSE(UpdatesFolder(hosted).empty());
    hosted.ExpectStopWithinASecond();
    EXPECT_TRUE(EntriesNamed(hosted.folder.Path(), Service::UpdatesFolderName).empty());
}

// A manifest whose server keeps the download waiting (no answer at all, or a body trickled)
// ends at the quit event, and the check still records itself.
TEST_F(ServiceCheckTest, StalledManifestDownloadEndsAtTheQuitEvent)
{
    ASSERT_TRUE(found) << why;
    ASSERT_TRUE(Publish("trickled.xml?chunk=1&delay=60000", Manifest("1.3", {"p.msi"})));
    Testing::SilentHttpServer silent;
    ASSERT_NE(0, silent.Port());
    const struct
    {
        const char* label;
        std::string url;
    } rows[] = {
        {"no answer", "http://127.0.0.1:" + std::to_string(silent.Port()) + "/manifest.xml"},
        {"a body trickled", Url("trickled.xml")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        HostedService hosted;
        PutVersion(hosted, "Antispam", "1.2");
        ASSERT_TRUE(hosted.Start());
        struct Check
        {
            Service* service;
            std::string url;
            Core::ManualResetEvent ended{false};
        } check{hosted.service.get(), row.url};
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* parameter) -> DWORD {
                Check& check = *static_cast<Check*>(parameter);
                check.service->CheckForUpdates(check.url.c_str());
                check.ended.Set();
                return 0;
            },
            &check, 0, nullptr);
        ASSERT_NE(nullptr, thread);
        if (&row == rows) {
            EXPECT_TRUE(silent.AcceptOne(30000));
        } else {
            EXPECT_TRUE(WaitForRequest("GET trickled.xml", 30000));
        }
        EXPECT_FALSE(check.ended.WaitOne(300)) << "the check did not wait";
        const ULONGLONG started = GetTickCount64();
        hosted.service->Stop(false);
        EXPECT_TRUE(check.ended.WaitOne(30000));
        const ULONGLONG ended = GetTickCount64() - started;
        printf("%s: the check ended %llu ms after the quit event\n", row.label,
               static_cast<unsigned long long>(ended));
        EXPECT_LT(ended, 1000u);
        WaitForSingleObject(thread, 30000);
        CloseHandle(thread);
        EXPECT_NE("", LastUpdate(hosted));
    }
}

// The manifest's and a package's downloads against hostile answers (outside/webservice/
// hostile.py): an endless header block ends at the header bound, an endless body of a manifest
// at its 16 MiB bound, a lying length at once (on its Content-Length, past both bounds);
// headers followed by silence, a body at 10 B/s, and an endless body of a package (whose bound
// is a GiB) are ended by the quit event (Stop, 1 s or 0.3 s in). Each is a failed download that leaves no
// file; this process's committed memory stays within 64 MiB of where it was, during each and after; and the
// worker then stops within a second with nothing but its "Stopped" entry.
TEST_F(ServiceCheckTest, HostileDownloadsEndAtTheirBoundOrTheStop)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        bool package;  // DownloadPackage, else DownloadManifest
        const char* mode;
        DWORD stopAfter;  // ms; 0: no stop
        DWORD within;     // ms
    };
    const Row rows[] = {
        {false, "silent", 1000, 2000},       {false, "endlessheaders", 0, 3000},
        {false, "endlesschunked", 0, 10000}, {false, "trickle", 1000, 2000},
        {false, "lyinglength", 0, 3000},     {true, "silent", 1000, 2000},
        {true, "endlessheaders", 0, 3000},   {true, "endlesschunked", 300, 1300},
        {true, "trickle", 1000, 2000},       {true, "lyinglength", 0, 3000},
    };
    for (const Row& row : rows) {
        const std::string label = std::string(row.package ? "package, " : "manifest, ") + row.mode +
                                  (row.stopAfter != 0 ? ", stopped" : "");
        SCOPED_TRACE(label);
        HostedService hosted;
        ASSERT_TRUE(hosted.Start());
        Core::String folder;
        if (row.package) {
            ASSERT_TRUE(hosted.service->PrepareUpdatesFolder(folder));
        }
        const Core::Uri url(
            Testing::WebServiceStandIn::Url(port, std::string("/hostile/") + row.mode).c_str());
        bool downloaded = true;
        Core::String packagePath;
        Service* service = hosted.service.get();
        Testing::WatchedRuns runs;
        runs.Add(
            [&]() {
                if (row.package) {
                    downloaded = service->DownloadPackage(url, folder, packagePath);
                } else {
                    Core::Xml::XmlDocument manifest;
                    downloaded = service->DownloadManifest(url, manifest);
                }
            },
            [service]() { service->Stop(false); }, row.stopAfter);
        runs.Run(60000, 1000);
        ASSERT_TRUE(runs.Ended(0)) << "still running after " << runs.Took(0) << " ms";
        EXPECT_FALSE(downloaded);
        EXPECT_LE(runs.Took(0), row.within);
        EXPECT_TRUE(runs.MemoryStayedWithin(64 * 1024 * 1024));
        runs.Print(label.c_str(), [&](size_t) { return std::string(downloaded ? "downloaded" : "refused"); });
        if (row.package) {
            EXPECT_FALSE(Exists(CoreStringText(packagePath))) << "the partial download was left";
            // The updates folder, when the stop has not removed it yet, holds nothing.
            if (!UpdatesFolder(hosted).empty()) {
                EXPECT_TRUE(Downloaded(hosted).empty());
            }
        }
        hosted.ExpectStopWithinASecond();
    }
}

// The tests below change what the whole prefix shares (HKLM, installed packages, the fixed
// pipe names, the global notifier event, services): the suite's name makes them run only in a
// fresh copy of the prefix (updater_machine).
namespace {

const char ProductKey[] = "Software\\Vantrel\\Quenfold";

const wchar_t NotifierEvent[] = L"Global\\Tollbeck Notifier Restart Event";

void PutMachineString(const char* subKey, const char* name, const char* value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                   static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(key);
}

void PutMachineDword(const char* subKey, const char* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(key);
}

std::string MachineString(const char* subKey, const char* name)
{
    char text[256] = {};
    DWORD size = sizeof(text) - 1;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, subKey, name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
        return "";
    return text;
}

// Plays the notifier: makes the named event and notes when the updater sets it and resets it.
class NotifierWatcher
{
public:
    NotifierWatcher() : event(CreateEventW(nullptr, TRUE, FALSE, NotifierEvent)), set(false), reset(false)
    {
        thread = CreateThread(nullptr, 0, Watch, this, 0, nullptr);
    }
    ~NotifierWatcher()
    {
        stop.Set();
        if (thread != nullptr) {
            WaitForSingleObject(thread, 60000);
            CloseHandle(thread);
        }
        if (event != nullptr)
            CloseHandle(event);
    }
    // Waits up to ms for the watch to end (reset seen, or given up).
    bool WaitForEnd(DWORD ms)
    {
        return thread != nullptr && WaitForSingleObject(thread, ms) == WAIT_OBJECT_0;
    }

    HANDLE event;
    volatile bool set;
    volatile bool reset;

private:
    static DWORD WINAPI Watch(void* parameter)
    {
        NotifierWatcher* watcher = static_cast<NotifierWatcher*>(parameter);
        HANDLE handles[2] = {watcher->event, watcher->stop.Handle()};
        if (WaitForMultipleObjects(2, handles, FALSE, 120000) != WAIT_OBJECT_0)
            return 1;
        watcher->set = true;
        // No wait tells a reset apart: look every 20 ms, for at most 30 s.
        for (int i = 0; i < 1500; ++i) {
            if (WaitForSingleObject(watcher->event, 0) == WAIT_TIMEOUT) {
                watcher->reset = true;
                return 0;
            }
            if (watcher->stop.WaitOne(20))
                return 1;
        }
        return 1;
    }

    Core::ManualResetEvent stop{false};
    HANDLE thread;
};

}  // namespace

class ServiceMachineTest : public CheckFixture
{
};

TEST_F(ServiceMachineTest, CheckInstallsTheNewerSignedPackageThenThePipeInstallsOne)
{
    ASSERT_TRUE(found) << why;
    const std::string package = Testing::ReadFileBytes(Package("antispam-1.3-signed.msi"));
    ASSERT_FALSE(package.empty());
    ASSERT_TRUE(Publish("good/Antispam.msi", package));
    ASSERT_TRUE(Publish("manifest.xml", Manifest("1.3", {"missing/Antispam.msi", "good/Antispam.msi"})));
    PutMachineString("Software\\Vantrel\\Quenfold\\Versions", "Antispam", "1.2");

    // The machine's keys and event; the coordinator is a double on a pipe of the test's own.
    Service::Settings settings;
    settings.mirrorStart = StartAtTheFirst;
    const std::wstring pipe = ClientTesting::PipeName();
    settings.coordinatorPipe = pipe.c_str();
    CoordinatorDouble coordinator(pipe);
    Service service(settings);
    ASSERT_EQ(1, service.Start());
    NotifierWatcher watcher;
    ASSERT_NE(nullptr, watcher.event);

    EXPECT_EQ(1, service.CheckForUpdates(Url("manifest.xml").c_str()));
    EXPECT_EQ("1.3", MachineString("Software\\Vantrel\\Quenfold\\Versions", "Antispam"));
    char programFiles[MAX_PATH] = {};
    ExpandEnvironmentStringsA("%ProgramW6432%", programFiles, MAX_PATH);
    EXPECT_TRUE(Exists(std::string(programFiles) + "\\Vantrel\\Quenfold\\antispam-test.txt"));
    ASSERT_TRUE(watcher.WaitForEnd(60000));
    EXPECT_TRUE(watcher.set);
    EXPECT_TRUE(watcher.reset);
    const std::string first = MachineString(ProductKey, "LastUpdateUtc");
    Core::DateTime recorded;
    EXPECT_TRUE(Core::DateTime::TryParseExact(first.c_str(), "s", recorded)) << first;

    // A second check finds the version current: nothing is downloaded again.
    EXPECT_EQ(1, service.CheckForUpdates(Url("manifest.xml").c_str()));
    const std::vector<std::string> expected = {"GET manifest.xml", "GET missing/Antispam.msi",
                                               "GET good/Antispam.msi", "GET manifest.xml"};
    EXPECT_EQ(expected, Requested());
    ASSERT_TRUE(coordinator.WaitForEntries(2, 15000));
    std::vector<CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(0u, Narrow(entries[1].text).find("Running installer package ...\r\nPackage=["))
        << Narrow(entries[1].text);

    // The updater's pipe installs a signed package on request, and refuses an unsigned one.
    Testing::ScratchFolder folder(CurrentTest());
    const std::string signedCopy = folder.Child("P.MSI");
    const std::string unsignedCopy = folder.Child("unsigned.msi");
    ASSERT_TRUE(CopyFileA(Package("antispam-1.3-signed.msi").c_str(), signedCopy.c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(Package("antispam-1.3.msi").c_str(), unsignedCopy.c_str(), FALSE));
    Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(connection.Connect(L"\\\\.\\pipe\\Vantrel Quenfold Updater Service", 20000))
        << connection.LastError();
    EXPECT_EQ("InstallResult:OK", UpdaterTesting::Ask(connection, "Install:" + signedCopy));
    // The installer logged beside the service's copy, not in the requester's folder, and the
    // staging folder went with both.
    const std::string temp = CoreStringText(Core::Path::GetTempPath());
    EXPECT_TRUE(EntriesNamed(temp.substr(0, temp.size() - 1), PackageInstaller::StagingFolderName).empty());
    EXPECT_FALSE(Exists(folder.Child("InstallerLog.txt")));
    EXPECT_EQ("InstallResult:Error:-1:The installer package is either incomplete or not properly "
              "signed.\r\nPackage=[" +
                  unsignedCopy + "]",
              UpdaterTesting::Ask(connection, "Install:" + unsignedCopy));
}

namespace {

std::string UpdaterProgram()
{
    return Testing::ChildProcess::BesideThisProgram("RadidozArozAdarode.exe");
}

std::string RunUpdater(const char* switches)
{
    std::string output;
    EXPECT_EQ(0, Testing::ChildProcess::Run(UpdaterProgram(), switches, output))
        << switches << ": " << output;
    return output;
}

// The updater service's status once it shows state, polled for at most 30 s.
bool WaitForUpdaterState(DWORD state, SERVICE_STATUS& status)
{
    Core::Win32::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    Core::Win32::ScopedServiceHandle service(
        manager ? OpenServiceW(manager.Get(), L"VantrelMailUpdate", SERVICE_QUERY_STATUS) : nullptr);
    if (!service)
        return false;
    Core::ManualResetEvent never(false);
    for (int i = 0; i < 1500; ++i) {
        if (!QueryServiceStatus(service.Get(), &status))
            return false;
        if (status.dwCurrentState == state)
            return true;
        never.WaitOne(20);
    }
    return false;
}

// Starts the installed updater service (a coordinator double must play the coordinator on its
// own pipe) and connects to its pipe; a step that fails fails the test.
void StartInstalledUpdater(Testing::PipeExchange& connection)
{
    EXPECT_EQ("Service successfully started.\n", RunUpdater("/start"));
    SERVICE_STATUS status = {};
    ASSERT_TRUE(WaitForUpdaterState(SERVICE_RUNNING, status)) << status.dwCurrentState;
    ASSERT_TRUE(connection.Connect(L"\\\\.\\pipe\\Vantrel Quenfold Updater Service", 30000))
        << connection.LastError();
}

}  // namespace

TEST_F(ServiceMachineTest, ServiceRegistersRunsAndStopsUnderTheServiceManager)
{
    PutMachineDword(ProductKey, "UpdaterNoPipe", 1);
    EXPECT_EQ("Service successfully installed.\n", RunUpdater("/install"));
    EXPECT_EQ("The service already exists.\n", RunUpdater("/install"));
    SERVICE_STATUS status = {};
    {
        // The coordinator's own pipe, played by the double.
        CoordinatorDouble coordinator(L"\\\\.\\pipe\\Vantrel Mail Service");
        EXPECT_EQ("Service successfully started.\n", RunUpdater("/START"));
        ASSERT_TRUE(WaitForUpdaterState(SERVICE_RUNNING, status)) << status.dwCurrentState;
        ASSERT_TRUE(coordinator.WaitForEntries(1, 30000));
        EXPECT_EQ(L"Running", coordinator.Entries()[0].text);
        // "UpdaterNoPipe" is set: "Running" came, the updater's pipe did not.
        HANDLE pipe = CreateFileW(L"\\\\.\\pipe\\Vantrel Quenfold Updater Service",
                                  FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, pipe);
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
        if (pipe != INVALID_HANDLE_VALUE)
            CloseHandle(pipe);
        EXPECT_EQ("Service successfully stopped.\n", RunUpdater("/stop"));
        ASSERT_TRUE(WaitForUpdaterState(SERVICE_STOPPED, status));
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        ASSERT_TRUE(coordinator.WaitForEntries(2, 30000));
        EXPECT_EQ(L"Stopped", coordinator.Entries()[1].text);
    }
    // Without the coordinator the service does not start.
    RunUpdater("/start");
    ASSERT_TRUE(WaitForUpdaterState(SERVICE_STOPPED, status));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE), status.dwWin32ExitCode);
    EXPECT_EQ("Service successfully deleted.\n", RunUpdater("/uninstall"));
}

namespace {

// Swaps the names of two folders every 40 ms, as a local user racing the updater would,
// until stopped (at most 10 minutes' worth of swaps).
class FolderSwapper
{
public:
    FolderSwapper(const std::string& first, const std::string& second)
        : swaps(0), first(first), second(second)
    {
        thread = CreateThread(nullptr, 0, Swap, this, 0, nullptr);
    }
    ~FolderSwapper()
    {
        stop.Set();
        if (thread != nullptr) {
            WaitForSingleObject(thread, 30000);
            CloseHandle(thread);
        }
    }
    bool IsRunning() const { return thread != nullptr; }

    volatile LONG swaps;

private:
    static DWORD WINAPI Swap(void* parameter)
    {
        FolderSwapper* swapper = static_cast<FolderSwapper*>(parameter);
        const std::string aside = swapper->first + "-aside";
        for (int i = 0; i < 15000 && !swapper->stop.WaitOne(40); ++i) {
            if (MoveFileA(swapper->first.c_str(), aside.c_str()) &&
                MoveFileA(swapper->second.c_str(), swapper->first.c_str()) &&
                MoveFileA(aside.c_str(), swapper->second.c_str()))
                InterlockedIncrement(&swapper->swaps);
        }
        return 0;
    }

    const std::string first;
    const std::string second;
    Core::ManualResetEvent stop{false};
    HANDLE thread;
};

}  // namespace

TEST_F(ServiceMachineTest, FoldersSwappedDuringInstallsNeverGetAnUnsignedPackageInstalled)
{
    // The product key must exist for the worker to open the pipe.
    PutMachineString("Software\\Vantrel\\Quenfold\\Versions", "Antispam", "1.2");
    PutMachineDword(ProductKey, "UpdaterNoPipe", 0);
    Testing::ScratchFolder folder(CurrentTest());
    const std::string requested = folder.Child("a");
    const std::string other = folder.Child("b");
    ASSERT_TRUE(CreateDirectoryA(requested.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(other.c_str(), nullptr));
    ASSERT_TRUE(
        CopyFileA(Package("antispam-1.3-signed.msi").c_str(), (requested + "\\p.msi").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(Package("antispam-9.9.msi").c_str(), (other + "\\p.msi").c_str(), FALSE));

    Service::Settings settings;
    const std::wstring pipe = ClientTesting::PipeName();
    settings.coordinatorPipe = pipe.c_str();
    CoordinatorDouble coordinator(pipe);
    Service service(settings);
    Testing::StdoutCapture capture;
    ASSERT_EQ(1, service.Start());
    Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
    ASSERT_TRUE(connection.Connect(L"\\\\.\\pipe\\Vantrel Quenfold Updater Service", 20000))
        << connection.LastError();

    const int Requests = 200;
    int installed = 0;
    int refused = 0;
    std::vector<std::string> others;
    std::string unsignedVersion;
    const ULONGLONG started = GetTickCount64();
    LONG swaps = 0;
    {
        FolderSwapper swapper(requested, other);
        ASSERT_TRUE(swapper.IsRunning());
        for (int i = 0; i < Requests; ++i) {
            const std::string answer = UpdaterTesting::Ask(connection, "Install:" + requested + "\\p.msi");
            if (answer == "InstallResult:OK")
                ++installed;
            else if (answer.compare(0, 23, "InstallResult:Error:-1:") == 0)
                ++refused;
            else
                others.push_back(answer);
            if (MachineString("Software\\Vantrel\\Quenfold\\Versions", "Antispam") == "9.9")
                unsignedVersion = "after request " + std::to_string(i + 1) + ": " + answer;
        }
        swaps = swapper.swaps;
    }
    const ULONGLONG elapsed = GetTickCount64() - started;
    connection.Close();
    service.Stop(true);
    capture.Finish();
    printf("swap race: %d requests in %llu ms, %ld swaps: %d installed (signed), %d refused as unsigned, "
           "%d other answers\n",
           Requests, static_cast<unsigned long long>(elapsed), static_cast<long>(swaps), installed, refused,
           static_cast<int>(others.size()));
    EXPECT_EQ("", unsignedVersion) << "the unsigned package was installed";
    EXPECT_EQ(Requests, installed + refused + static_cast<int>(others.size()));
    EXPECT_GT(swaps, 0);
    for (const std::string& answer : others)
        ADD_FAILURE() << answer;
}

TEST_F(ServiceMachineTest, DeviceRequestIsRefusedAtOnceAndTheServiceStillStops)
{
    PutMachineDword(ProductKey, "UpdaterNoPipe", 0);
    EXPECT_EQ("Service successfully installed.\n", RunUpdater("/install"));
    SERVICE_STATUS status = {};
    {
        CoordinatorDouble coordinator(L"\\\\.\\pipe\\Vantrel Mail Service");
        Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        ASSERT_NO_FATAL_FAILURE(StartInstalledUpdater(connection));
        ULONGLONG started = GetTickCount64();
        EXPECT_EQ("InstallResult:Error:161:",
                  UpdaterTesting::Ask(connection, "Install:C:\\windows\\COM1.msi"));
        const ULONGLONG answered = GetTickCount64() - started;
        // The install lock is free: the next request is served as usual.
        EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "x"));
        connection.Close();
        started = GetTickCount64();
        EXPECT_EQ("Service successfully stopped.\n", RunUpdater("/stop"));
        ASSERT_TRUE(WaitForUpdaterState(SERVICE_STOPPED, status)) << status.dwCurrentState;
        const ULONGLONG stopped = GetTickCount64() - started;
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        printf("COM1 request answered in %llu ms; the service stopped %llu ms after /stop\n",
               static_cast<unsigned long long>(answered), static_cast<unsigned long long>(stopped));
    }
    EXPECT_EQ("Service successfully deleted.\n", RunUpdater("/uninstall"));
}

TEST_F(ServiceMachineTest, WhatOthersLeftUnderTheStagingNamesBlocksNothingAndAHugePackageIsRefused)
{
    PutMachineDword(ProductKey, "UpdaterNoPipe", 0);
    // The service's temporary folder: under Wine, the one this process has.
    std::string temp = CoreStringText(Core::Path::GetTempPath());
    temp.resize(temp.size() - 1);
    Testing::ScratchFolder folder(CurrentTest());
    const std::string target = folder.Child("target.txt");
    Testing::WriteFileBytes(target, "target");
    const std::string elsewhere = folder.Child("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(elsewhere.c_str(), nullptr));
    Testing::WriteFileBytes(elsewhere + "\\kept.txt", "kept");
    // Under the old fixed name and under the new prefix: a folder named Package.msi and a link
    // where the log goes; a link in the place of a staging folder; what a crash leaves.
    const std::string fixed = temp + "\\" + PackageInstaller::StagingFolderName;
    const std::string guessed = fixed + " {00000000-0000-0000-0000-000000000000}";
    for (const std::string& planted : {fixed, guessed}) {
        ASSERT_TRUE(CreateDirectoryA(planted.c_str(), nullptr)) << planted << " " << GetLastError();
        ASSERT_TRUE(
            CreateDirectoryA((planted + "\\" + PackageInstaller::StagedPackageName).c_str(), nullptr));
        EXPECT_TRUE(Testing::MakeFileLink(planted + "\\InstallerLog.txt", target));
    }
    EXPECT_TRUE(Testing::MakeFolderLink(fixed + " {11111111-1111-1111-1111-111111111111}", elsewhere));
    const std::string crashed = fixed + " {22222222-2222-2222-2222-222222222222}";
    ASSERT_TRUE(CreateDirectoryA(crashed.c_str(), nullptr));
    Testing::WriteFileBytes(crashed + "\\" + PackageInstaller::StagedPackageName, "package");
    Testing::WriteFileBytes(crashed + "\\InstallerLog.txt", "log");
    const std::string oldUpdates = temp + "\\" + Service::UpdatesFolderName;
    ASSERT_TRUE(CreateDirectoryA(oldUpdates.c_str(), nullptr));
    Testing::WriteFileBytes(oldUpdates + "\\Antispam.msi", "stale");
    const std::string signedCopy = folder.Child("p.msi");
    ASSERT_TRUE(CopyFileA(Package("antispam-1.3-signed.msi").c_str(), signedCopy.c_str(), FALSE));
    const std::string huge = folder.Child("huge.msi");
    ASSERT_TRUE(Testing::MakeSparseFile(huge, 2LL * 1024 * 1024 * 1024)) << GetLastError();

    EXPECT_EQ("Service successfully installed.\n", RunUpdater("/install"));
    SERVICE_STATUS status = {};
    {
        CoordinatorDouble coordinator(L"\\\\.\\pipe\\Vantrel Mail Service");
        Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        ASSERT_NO_FATAL_FAILURE(StartInstalledUpdater(connection));
        // The worker clears the leftovers once its pipe is open, beside its work.
        EXPECT_TRUE(UpdaterTesting::WaitUntilGone(crashed, 30000));
        EXPECT_TRUE(UpdaterTesting::WaitUntilGone(oldUpdates + "\\Antispam.msi", 30000));
        EXPECT_TRUE(
            UpdaterTesting::WaitUntilGone(guessed + "\\" + PackageInstaller::StagedPackageName, 30000));
        EXPECT_TRUE(UpdaterTesting::WaitUntilGone(fixed + "\\" + PackageInstaller::StagedPackageName, 30000));

        EXPECT_EQ("InstallResult:OK", UpdaterTesting::Ask(connection, "Install:" + signedCopy));
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ("InstallResult:Error:223:The installer package was refused (error 223)\r\nFile=[" + huge +
                      "]",
                  UpdaterTesting::Ask(connection, "Install:" + huge));
        const ULONGLONG refused = GetTickCount64() - started;
        // The next install is served as usual.
        EXPECT_EQ("InstallResult:OK", UpdaterTesting::Ask(connection, "Install:" + signedCopy));
        connection.Close();
        EXPECT_EQ("Service successfully stopped.\n", RunUpdater("/stop"));
        ASSERT_TRUE(WaitForUpdaterState(SERVICE_STOPPED, status)) << status.dwCurrentState;
        printf("2 GiB sparse package refused in %llu ms\n", static_cast<unsigned long long>(refused));
    }
    EXPECT_EQ("Service successfully deleted.\n", RunUpdater("/uninstall"));
    // Nothing was written or deleted through a link; no staging folder of the installs is left.
    EXPECT_EQ("target", Testing::ReadFileBytes(target));
    EXPECT_EQ(std::vector<std::string>({"kept.txt"}), EntriesNamed(elsewhere, ""));
    EXPECT_EQ("kept", Testing::ReadFileBytes(elsewhere + "\\kept.txt"));
    for (const std::string& name : EntriesNamed(temp, PackageInstaller::StagingFolderName)) {
        const std::string path = temp + "\\" + name;
        EXPECT_TRUE(path == fixed || path == guessed ||
                    path == fixed + " {11111111-1111-1111-1111-111111111111}")
            << name;
    }
}

namespace {

// Plants count empty files under each leftover prefix in folder, straight from outside the
// prefix (a Unix script: fast, and as any local user could). True once all of them are seen.
bool PlantFromOutside(const std::string& folder, int count)
{
    const std::string unixFolder = Testing::UnixName(folder);
    if (unixFolder.empty())
        return false;
    std::string command =
        "/usr/bin/python3 -c \"import os,sys; [os.close(os.open(os.path.join(sys.argv[1], p + "
        "' planted ' + str(i)), os.O_CREAT | os.O_WRONLY, 420)) for p in sys.argv[3:] for i in "
        "range(int(sys.argv[2]))]\" \"" +
        unixFolder + "\" " + std::to_string(count);
    for (const char* prefix : {PackageInstaller::StagingFolderName, Service::UpdatesFolderName})
        command += std::string(" \"") + prefix + "\"";
    Testing::RunUnixCommand("Z:\\usr\\bin\\python3", command, 120000);
    // Wine may report a Unix program ended before it has: count them, for at most 60 s.
    Core::ManualResetEvent pause(false);
    for (int i = 0; i < 300; ++i) {
        if (EntriesNamed(folder, (std::string(PackageInstaller::StagingFolderName) + " planted ").c_str())
                    .size() == static_cast<size_t>(count) &&
            EntriesNamed(folder, (std::string(Service::UpdatesFolderName) + " planted ").c_str()).size() ==
                static_cast<size_t>(count))
            return true;
        pause.WaitOne(200);
    }
    return false;
}

}  // namespace

// The installed updater with 40,000 entries planted under each leftover prefix in the
// temporary folder, and links named like leftovers pointing outside it: its pipe answers
// within a second of RUNNING, it installs a signed package, a stop 2 s after the start ends
// within 10 s with exit code 0, nothing a link points at is touched, and no thread of the
// service was terminated.
TEST_F(ServiceMachineTest, PlantedLeftoversDelayNeitherThePipeNorAnInstallNorTheStop)
{
    const int Planted = 40000;
    PutMachineDword(ProductKey, "UpdaterNoPipe", 0);
    std::string temp = CoreStringText(Core::Path::GetTempPath());
    temp.resize(temp.size() - 1);
    const std::string outside = "C:\\VantrelLinkTargets";
    CreateDirectoryA(outside.c_str(), nullptr);
    const std::string fileName = std::string(PackageInstaller::StagingFolderName) + " {link to a file}";
    const std::string folderName = std::string(Service::UpdatesFolderName) + " {link to a folder}";
    Testing::WriteFileBytes(outside + "\\" + fileName, "kept");
    CreateDirectoryA((outside + "\\" + folderName).c_str(), nullptr);
    Testing::WriteFileBytes(outside + "\\" + folderName + "\\kept.txt", "kept");
    EXPECT_TRUE(Testing::MakeFileLink(temp + "\\" + fileName, outside + "\\" + fileName));
    EXPECT_TRUE(Testing::MakeFolderLink(temp + "\\" + folderName, outside + "\\" + folderName));
    const ULONGLONG plantStarted = GetTickCount64();
    ASSERT_TRUE(PlantFromOutside(temp, Planted));
    const ULONGLONG planted = GetTickCount64() - plantStarted;
    Testing::ScratchFolder folder(CurrentTest());
    const std::string signedCopy = folder.Child("p.msi");
    ASSERT_TRUE(CopyFileA(Package("antispam-1.3-signed.msi").c_str(), signedCopy.c_str(), FALSE));

    EXPECT_EQ("Service successfully installed.\n", RunUpdater("/install"));
    SERVICE_STATUS status = {};
    ULONGLONG answered = 0;
    ULONGLONG installed = 0;
    ULONGLONG stopped = 0;
    {
        CoordinatorDouble coordinator(L"\\\\.\\pipe\\Vantrel Mail Service");
        const ULONGLONG started = GetTickCount64();
        EXPECT_EQ("Service successfully started.\n", RunUpdater("/start"));
        ASSERT_TRUE(WaitForUpdaterState(SERVICE_RUNNING, status)) << status.dwCurrentState;
        const ULONGLONG running = GetTickCount64();
        Testing::PipeExchange connection(Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
        ASSERT_TRUE(connection.Connect(L"\\\\.\\pipe\\Vantrel Quenfold Updater Service", 30000))
            << connection.LastError();
        EXPECT_EQ("Error:UnknowCommand", UpdaterTesting::Ask(connection, "hello"));
        answered = GetTickCount64() - running;
        EXPECT_EQ("InstallResult:OK", UpdaterTesting::Ask(connection, "Install:" + signedCopy));
        installed = GetTickCount64() - started;
        connection.Close();
        // The stop 2 s after the start (or at once, when the install took longer).
        Core::ManualResetEvent pause(false);
        const ULONGLONG sinceStart = GetTickCount64() - started;
        if (sinceStart < 2000)
            pause.WaitOne(static_cast<DWORD>(2000 - sinceStart));
        const ULONGLONG stopBegan = GetTickCount64();
        EXPECT_EQ("Service successfully stopped.\n", RunUpdater("/stop"));
        ASSERT_TRUE(WaitForUpdaterState(SERVICE_STOPPED, status)) << status.dwCurrentState;
        stopped = GetTickCount64() - stopBegan;
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        ASSERT_TRUE(coordinator.WaitForEntries(2, 30000));
        for (const CoordinatorDouble::Entry& entry : coordinator.Entries())
            EXPECT_EQ(std::string::npos, Narrow(entry.text).find("terminated")) << Narrow(entry.text);
        EXPECT_EQ(L"Stopped", coordinator.Entries().back().text);
    }
    EXPECT_EQ("Service successfully deleted.\n", RunUpdater("/uninstall"));
    printf("%d planted under each prefix in %llu ms; the pipe answered %llu ms after RUNNING; installed "
           "%llu ms after the start; stopped %llu ms after the stop began\n",
           Planted, static_cast<unsigned long long>(planted), static_cast<unsigned long long>(answered),
           static_cast<unsigned long long>(installed), static_cast<unsigned long long>(stopped));
    EXPECT_LE(answered, 1000u);
    EXPECT_LE(stopped, 10000u);
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside + "\\" + fileName));
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside + "\\" + folderName + "\\kept.txt"));
    EXPECT_EQ(std::vector<std::string>({"kept.txt"}), EntriesNamed(outside + "\\" + folderName, ""));
}

TEST_F(ServiceCheckTest, WorkerChecksAMinuteAfterStartWhenACheckIsRecorded)
{
    ASSERT_TRUE(found) << why;
    HostedService hosted;
    const char stamp[] = "2024-03-05T14:07:09";
    hosted.key.Put("LastUpdateUtc", REG_SZ, stamp, sizeof(stamp) - 1);
    const std::string url = Url("worker-manifest.xml");
    hosted.key.Put("UpdateURL", REG_SZ, url.c_str(), static_cast<DWORD>(url.size() + 1));
    Core::ManualResetEvent written(false);
    ASSERT_EQ(ERROR_SUCCESS, RegNotifyChangeKeyValue(hosted.key.Handle(), FALSE, REG_NOTIFY_CHANGE_LAST_SET,
                                                     written.Handle(), TRUE));
    const ULONGLONG started = GetTickCount64();
    ASSERT_TRUE(hosted.Start());
    // The recorded check brings the first one to a minute after start (not five).
    ASSERT_TRUE(written.WaitOne(110000)) << "no check within 110 s";
    EXPECT_GE(GetTickCount64() - started, 55000u);
    EXPECT_EQ(std::vector<std::string>({"GET worker-manifest.xml"}), Requested());
    const std::string after = LastUpdate(hosted);
    EXPECT_NE(stamp, after);
}
