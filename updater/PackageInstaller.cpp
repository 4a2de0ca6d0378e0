#include "updater/PackageInstaller.h"

#include "core/win32/Windows.h"

#include <msi.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstring>
#include <memory>

#include "core/MutexLock.h"
#include "core/Path.h"
#include "core/UnicodeString.h"
#include "core/Win32Exception.h"
#include "updater/PrivateFolder.h"
#include "updater/StagedPackage.h"

namespace Tollbeck {
namespace Updater {

namespace {

const char UntrustedText[] =
    "The installer package is either incomplete or not properly signed.\r\nPackage=[%s]";
const char StagingRefusedText[] =
    "Unable to prepare the folder for installer packages (error %u)\r\nFolder=[%s]";
const char UnreadableText[] = "Unable to read the installer package (error %u)\r\nFile=[%s]";
// The installer's handler gets fatal exits, errors, warnings and progress; its log keeps
// those and the property dump, verbosely.
const DWORD InstallerMessageFilter = 0x407;
const DWORD InstallerLogMode = 0x1407;
// WTD_UI_NONE, WTD_REVOKE_NONE, WTD_CHOICE_FILE; the structure as it was before later
// systems appended fields.
const DWORD TrustDataSize = 80;
GUID GenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

static_assert(sizeof(WINTRUST_DATA) >= TrustDataSize, "WINTRUST_DATA shorter than its first layout");

// What Install waits for: shared with the completion, which may run after the waiter left.
struct Answer
{
    Core::Win32::ScopedHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    bool installed = false;
    uint32_t code = 0;
    Core::String message;
};

}  // namespace

const char* const PackageInstaller::StagingFolderName = "Vantrel Update Staging";
const char* const PackageInstaller::StagedPackageName = "Package.msi";
const char* const PackageInstaller::InstallerLogName = "InstallerLog.txt";
const char* const PackageInstaller::BoundRefusedText =
    "The installer package was refused (error %u)\r\nFile=[%s]";

PackageInstaller::Settings::Settings()
    : trustLibrary("wintrust.dll"), verifyTrust(nullptr), installProduct(nullptr),
      joinTimeout(DefaultJoinTimeout)
{
}

PackageInstaller::PackageInstaller(const Settings& settings, LogFunction log,
                                   std::function<void()> terminated)
    : Core::Thread(settings.joinTimeout), settings(settings), log(std::move(log)),
      terminated(std::move(terminated)), queued(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      accepting(false), trustFunction(nullptr)
{
}

PackageInstaller::~PackageInstaller()
{
    Stop(true);
}

int PackageInstaller::Start()
{
    if (!queued.IsValid())
        return 0;
    {
        Core::MutexLock guard(queueLock);
        accepting = true;
    }
    if (Core::Thread::Start() == 1)
        return 1;
    Core::MutexLock guard(queueLock);
    accepting = false;
    return 0;
}

int PackageInstaller::Stop(bool wait)
{
    std::deque<Request> waiting;
    {
        Core::MutexLock guard(queueLock);
        accepting = false;
        waiting.swap(queue);
    }
    for (Request& request : waiting)
        request.completion(false, StoppingCode, Core::String());
    return Core::Thread::Stop(wait);
}

Core::String PackageInstaller::BusyMessage()
{
    return Core::Win32Exception(BusyCode).Message();
}

void PackageInstaller::Enqueue(const Core::String& packagePath, Completion completion)
{
    Queue(Request{packagePath, NotAPackageCode, Core::String(), std::move(completion)});
}

void PackageInstaller::Queue(Request request)
{
    uint32_t refused = 0;
    {
        Core::MutexLock guard(queueLock);
        if (!accepting)
            refused = StoppingCode;
        else if (queue.size() >= QueueBound)
            refused = BusyCode;
        else
            queue.push_back(std::move(request));
    }
    if (refused == 0) {
        SetEvent(queued.Get());
        return;
    }
    request.completion(false, refused, refused == BusyCode ? BusyMessage() : Core::String());
}

bool PackageInstaller::Install(const Core::String& packagePath, uint32_t& code, Core::String& message,
                               HANDLE quitEvent)
{
    const std::shared_ptr<Answer> answer(new Answer());
    if (!answer->done.IsValid()) {
        code = StoppingCode;
        message = Core::String();
        return false;
    }
    // A package that is no ".msi" leaves code and message as the caller set them.
    Queue(Request{packagePath, code, message,
                  [answer](bool installed, uint32_t result, const Core::String& text) {
                      answer->installed = installed;
                      answer->code = result;
                      answer->message = text;
                      SetEvent(answer->done.Get());
                  }});
    HANDLE handles[2] = {answer->done.Get(), quitEvent};
    if (WaitForMultipleObjects(quitEvent != nullptr ? 2 : 1, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
        code = StoppingCode;
        message = Core::String();
        return false;
    }
    code = answer->code;
    message = answer->message;
    return answer->installed;
}

uint32_t PackageInstaller::Run()
{
    HANDLE handles[2] = {QuitEvent(), queued.Get()};
    for (;;) {
        switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0 + 1:
            break;
        case WAIT_OBJECT_0:  // stopping: Stop answers what waits
            return 0;
        default:  // a failed wait fails again at once: end rather than spin
            return GetLastError();
        }
        for (;;) {
            Request request;
            {
                Core::MutexLock guard(queueLock);
                if (queue.empty() || WaitForSingleObject(QuitEvent(), 0) == WAIT_OBJECT_0)
                    break;
                request = std::move(queue.front());
                queue.pop_front();
            }
            uint32_t code = request.code;
            Core::String message = request.message;
            const bool installed = InstallNow(request.packagePath, code, message);
            request.completion(installed, code, message);
        }
    }
}

void PackageInstaller::OnTerminated_()
{
    if (terminated)
        terminated();
}

bool PackageInstaller::InstallNow(const Core::String& packagePath, uint32_t& code, Core::String& message)
{
    // Each install reports its own failure, never an earlier one's.
    lastInstallerError = Core::String();
    // What is checked and installed is the service's own copy, in a folder only it may write,
    // made for this install: the requester's path may name another file by the time the
    // installer opens it. The folder goes with everything in it when this returns.
    const Core::String stagingPrefix = Core::String::Format("%s ", StagingFolderName);
    const PrivateFolder staging(settings.tempFolder, stagingPrefix);
    std::unique_ptr<StagedPackage> copy;
    bool trusted = false;
    if (!staging.IsValid()) {
        Log(EVENTLOG_WARNING_TYPE,
            Core::String::Format(StagingRefusedText, static_cast<unsigned>(staging.Error()),
                                 Core::Path::Combine(settings.tempFolder, stagingPrefix).CStr()));
    } else {
        copy.reset(new StagedPackage(packagePath, Core::Path::Combine(staging.Path(), StagedPackageName),
                                     QuitEvent()));
        if (copy->IsValid()) {
            trusted = VerifySignature(copy->Path(), packagePath);
        } else if (copy->Error() == ERROR_SERVICE_NOT_ACTIVE) {
            code = StoppingCode;
            message = Core::String();
            return false;
        } else if (StagedPackage::IsBoundError(copy->Error())) {
            code = copy->Error();
            message = Core::String::Format(BoundRefusedText, static_cast<unsigned>(code), packagePath.CStr());
            Log(EVENTLOG_ERROR_TYPE, message, code);
            return false;
        } else {
            Log(EVENTLOG_WARNING_TYPE,
                Core::String::Format(UnreadableText, static_cast<unsigned>(copy->Error()),
                                     packagePath.CStr()));
        }
    }
    if (!trusted) {
        code = UntrustedCode;
        message = Core::String::Format(UntrustedText, packagePath.CStr());
        Log(EVENTLOG_ERROR_TYPE, message, UntrustedCode);
        return false;
    }
    if (!Core::Path::GetExtension(packagePath).Equals(".msi"))
        return false;
    // Once the installer runs it runs to its end: a stop that came meanwhile hands it nothing.
    if (WaitForSingleObject(QuitEvent(), 0) == WAIT_OBJECT_0) {
        code = StoppingCode;
        message = Core::String();
        return false;
    }

    const INSTALLUILEVEL previousLevel = MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
    const INSTALLUI_HANDLERA previousHandler =
        MsiSetExternalUIA(OnInstallerMessage, InstallerMessageFilter, this);
    // The log is a file made new here, in the folder made for this install, so the installer
    // writes into nothing anyone else could have put there. Without it the install runs
    // unlogged.
    const Core::String logPath = Core::Path::Combine(staging.Path(), InstallerLogName);
    const bool logMade = Core::Win32::ScopedHandle(CreateFileA(logPath.CStr(), GENERIC_WRITE, 0, nullptr,
                                                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr))
                             .IsValid();
    MsiEnableLogA(logMade ? InstallerLogMode : 0, logMade ? logPath.CStr() : nullptr,
                  INSTALLLOGATTRIBUTES_FLUSHEACHLINE);
    Log(EVENTLOG_INFORMATION_TYPE,
        Core::String::Format("Running installer package ...\r\nPackage=[%s]", packagePath.CStr()));
    const InstallFunction install =
        settings.installProduct != nullptr ? settings.installProduct : MsiInstallProductA;
    UINT result = ERROR_INSTALL_FAILURE;
    try {
        result = install(copy->Path().CStr(), "REBOOT=Suppress");
    } catch (...) {
        result = ERROR_INSTALL_FAILURE;
    }
    const bool installed = result == ERROR_SUCCESS;
    if (installed) {
        code = 0;
        message = Core::String();
    } else {
        code = result;
        message = lastInstallerError;
    }
    MsiSetExternalUIA(previousHandler, 0, nullptr);
    MsiSetInternalUI(previousLevel, nullptr);
    return installed;
}

bool PackageInstaller::VerifySignature(const Core::String& path, const Core::String& shownPath)
{
    const Core::UnicodeString widePath(path);
    WINTRUST_FILE_INFO file;
    memset(&file, 0, sizeof(file));
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = widePath.data != nullptr ? widePath.data : L"";
    WINTRUST_DATA data;
    memset(&data, 0, sizeof(data));
    data.cbStruct = TrustDataSize;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;

    if (trustFunction == nullptr) {
        if (settings.verifyTrust != nullptr) {
            trustFunction = settings.verifyTrust;
        } else if (!trustModule.IsValid()) {
            // Not stored when the library does not load: the next check tries again.
            HMODULE module = LoadLibraryA(settings.trustLibrary.CStr());
            if (module != nullptr) {
                trustModule.Reset(module);
                trustFunction = reinterpret_cast<TrustFunction>(GetProcAddress(module, "WinVerifyTrustEx"));
            }
        }
    }
    if (trustFunction == nullptr) {
        Log(EVENTLOG_WARNING_TYPE, "Unable to find DLL entry point for WinVerifyTrust().");
        return false;
    }
    // Only 0 is trusted: any other result, positive ones included (a missing file), is not.
    const LONG result = trustFunction(static_cast<HWND>(INVALID_HANDLE_VALUE), &GenericVerifyV2, &data);
    if (result != 0) {
        Log(EVENTLOG_WARNING_TYPE,
            Core::String::Format("WinVerifyTrust failed with error 0x%08x\r\nFile=[%s]",
                                 static_cast<unsigned>(result),
                                 shownPath.Length() > 0 ? shownPath.CStr() : path.CStr()));
        return false;
    }
    return true;
}

int WINAPI PackageInstaller::OnInstallerMessage(void* context, UINT messageType, LPCSTR message)
{
    PackageInstaller* installer = static_cast<PackageInstaller*>(context);
    if (installer == nullptr)
        return 0;
    // Error messages carry icon and button bits below the type byte.
    const UINT kind = messageType & 0xFF000000;
    if (kind == FatalExitMessage || kind == ErrorMessage)
        installer->lastInstallerError = message != nullptr ? message : "";
    return 0;
}

void PackageInstaller::Log(uint16_t eventType, const Core::String& text, uint32_t number) const
{
    if (log)
        log(eventType, number, text);
}

}  // namespace Updater
}  // namespace Tollbeck
