#include "updater/Service.h"

#include "core/win32/Windows.h"

#include <msi.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstring>

#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ServiceConnector.h"
#include "core/Array.h"
#include "core/Dictionary.h"
#include "core/Exception.h"
#include "core/Path.h"
#include "core/Uri.h"
#include "core/net/WebClient.h"
#include "core/win32/RegistryKey.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "protocol/PipeNames.h"
#include "updater/LeftoverRemoval.h"
#include "updater/Manifest.h"
#include "updater/PrivateFolder.h"
#include "updater/ServiceListener.h"
#include "updater/StagedPackage.h"

namespace Tollbeck {
namespace Updater {

namespace {

const char ModuleName[] = "Updater";
const char LastUpdateValue[] = "LastUpdateUtc";
const char NoPipeValue[] = "UpdaterNoPipe";
const char UpdateUrlValue[] = "UpdateURL";
const char UntrustedText[] =
    "The installer package is either incomplete or not properly signed.\r\nPackage=[%s]";
const char StagingRefusedText[] =
    "Unable to prepare the folder for installer packages (error %u)\r\nFolder=[%s]";
const char UnreadableText[] = "Unable to read the installer package (error %u)\r\nFile=[%s]";
const DWORD NotifierPause = 5000;  // ms the notifier's event stays set
// The installer's handler gets fatal exits, errors, warnings and progress; its log keeps
// those and the property dump, verbosely.
const DWORD InstallerMessageFilter = 0x407;
const DWORD InstallerLogMode = 0x1407;
// WTD_UI_NONE, WTD_REVOKE_NONE, WTD_CHOICE_FILE; the structure as it was before later
// systems appended fields.
const DWORD TrustDataSize = 80;
GUID GenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

static_assert(sizeof(WINTRUST_DATA) >= TrustDataSize, "WINTRUST_DATA shorter than its first layout");

// The key at path below root, opened for reading; null when it cannot be.
std::unique_ptr<Core::Win32::RegistryKey> OpenForReading(HKEY root, const Core::String& path)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, path.CStr(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return nullptr;
    return std::unique_ptr<Core::Win32::RegistryKey>(new Core::Win32::RegistryKey(opened));
}

// "UpdaterNoPipe": the first four bytes of the value, whatever its type, zero-extended; any
// non-zero byte (a DWORD 1, a REG_SZ "1", a REG_BINARY 01 00 00 00) means no pipe.
bool NoPipeSet(const Core::Win32::RegistryKey& key)
{
    uint8_t data[256] = {};
    uint32_t size = sizeof(data);
    if (!key.GetValue(NoPipeValue, data, size))
        return false;
    for (uint32_t i = 0; i < size && i < 4; ++i) {
        if (data[i] != 0)
            return true;
    }
    return false;
}

int MillisecondMirror(int count)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return now.wMilliseconds % count;
}

}  // namespace

const char* const Service::UpdatesFolderName = "Temporary Vantrel Updates";
const char* const Service::StagingFolderName = "Vantrel Update Staging";
const char* const Service::StagedPackageName = "Package.msi";
const char* const Service::InstallerLogName = "InstallerLog.txt";
const char* const Service::BoundRefusedText = "The installer package was refused (error %u)\r\nFile=[%s]";
const char* const Service::TerminatedText =
    "The updater's %s did not end within its time after the stop and was terminated.";

Service::Settings::Settings()
    : productRoot(HKEY_LOCAL_MACHINE), productKey("Software\\Vantrel\\Quenfold"),
      coordinatorTimeout(ServiceConnector::DefaultIoTimeout), trustLibrary("wintrust.dll"),
      verifyTrust(nullptr), mirrorStart(nullptr), installProduct(nullptr)
{
    notifierEvent = L"Global\\Tollbeck Notifier Restart Event";
    pipeName = PipeNames::Updater;
}

Service::Service() : Service(Settings()) {}

Service::Service(const Settings& settings)
    : settings(settings), installLock(CreateMutexW(nullptr, FALSE, nullptr)), trustFunction(nullptr)
{
}

Service::~Service()
{
    Stop(true);
    listener.reset();
    client.reset();
    updatesFolder.reset();
}

int Service::Start()
{
    if (client)
        return 0;
    const wchar_t* pipe = settings.coordinatorPipe.length > 0 ? settings.coordinatorPipe.data : nullptr;
    client.reset(new Client(ModuleName, pipe, settings.coordinatorTimeout));
    // A register answer of another status also gives 1: only state 2 is registered.
    int32_t state = Client::StateNone;
    if (client->Register() == ClientResult::Success && client->GetState(&state) == ClientResult::Success &&
        state == Client::StateRegistered && Core::Thread::Start() == 1)
        return 1;
    client.reset();
    return 0;
}

uint32_t Service::Run()
{
    Core::Win32::ScopedHandle timer(CreateWaitableTimerA(nullptr, FALSE, nullptr));
    if (!timer.IsValid())
        return GetLastError();
    // No product key: the worker ends, silently, once it removed the leftovers (no pipe to
    // open first); the service runs on.
    const std::unique_ptr<Core::Win32::RegistryKey> productKey =
        OpenForReading(settings.productRoot, settings.productKey);
    if (!productKey) {
        LeftoverRemoval::RemoveAll(TempFolder(), LeftoverPrefixes(), QuitEvent());
        return 0;
    }

    const bool noPipe = NoPipeSet(*productKey);
    Core::String lastUpdate;
    const bool hasLastUpdate = productKey->GetValue(LastUpdateValue, lastUpdate);
    Core::DateTime due = FirstDueTime(Core::DateTime::UtcNow(), hasLastUpdate ? lastUpdate.CStr() : nullptr);

    if (!noPipe) {
        // A pipe that cannot be opened leaves the service without one; the schedule goes on,
        // as with "UpdaterNoPipe". A name another server holds is worth an entry: its clients
        // are not ours.
        listener.reset(new ServiceListener(this, settings.pipeName.data));
        PipeListener::NameTaken taken = PipeListener::NameTaken::No;
        if (listener->Listen(&taken) == 0 && taken != PipeListener::NameTaken::No && client)
            client->LogWarning(Client::NoNumber, PipeListener::NameTakenText(
                                                     settings.pipeName.data, taken,
                                                     L"The updater runs its schedule without its pipe."));
    }
    LogInformation("Running");
    // Beside the schedule and the pipe, never before them: however many entries others left
    // or planted, they delay nothing. Stopped and joined when the worker ends.
    LeftoverRemoval leftovers(TempFolder(), LeftoverPrefixes(),
                              [this]() { RecordTerminated("leftover removal"); });
    leftovers.Start();
    uint32_t result = 0;
    for (bool running = true; running;) {
        // An absolute due time: a positive FILETIME in UTC.
        LARGE_INTEGER dueTime;
        dueTime.QuadPart = due.ticks;
        SetWaitableTimer(timer.Get(), &dueTime, 0, nullptr, nullptr, FALSE);
        bool rearm = false;
        while (running && !rearm) {
            HANDLE handles[2] = {QuitEvent(), timer.Get()};
            switch (WaitForMultipleObjectsEx(2, handles, FALSE, INFINITE, TRUE)) {
            case WAIT_OBJECT_0:
                LogInformation("Stopped");
                running = false;
                break;
            case WAIT_OBJECT_0 + 1: {
                Core::String url;
                if (productKey->GetValue(UpdateUrlValue, url))
                    CheckForUpdates(url);
                due = NextDueTime(Core::DateTime::UtcNow());
                rearm = true;
                break;
            }
            case WAIT_IO_COMPLETION:  // an alert ran in the wait: wait again
                break;
            default:
                // A failed wait fails again at once: end rather than spin.
                result = GetLastError();
                running = false;
                break;
            }
        }
    }
    updatesFolder.reset();
    return result;
}

std::vector<Core::String> Service::LeftoverPrefixes()
{
    // The old fixed names are among these: they begin the same way. The folders an install
    // or a check of this process is using are left alone (PrivateFolder::RemoveLeftovers).
    return {StagingFolderName, UpdatesFolderName};
}

void Service::OnTerminated_()
{
    RecordTerminated("worker");
}

void Service::RecordTerminated(const char* thread)
{
    LogError(TerminatedCode, Core::String::Format(TerminatedText, thread));
}

Core::DateTime Service::FirstDueTime(const Core::DateTime& utcNow, const char* lastUpdateUtc)
{
    Core::DateTime parsed;
    if (lastUpdateUtc != nullptr && Core::DateTime::TryParseExact(lastUpdateUtc, "s", parsed))
        return utcNow.AddMinutes(1);
    return utcNow.AddMinutes(5);
}

Core::DateTime Service::NextDueTime(const Core::DateTime& endOfCheck)
{
    return endOfCheck.AddDays(0.25);
}

int Service::CheckForUpdates(const Core::String& manifestUrl)
{
    Core::String folder;
    if (PrepareUpdatesFolder(folder)) {
        Core::Uri uri(manifestUrl);
        Core::Xml::XmlDocument manifest;
        if (DownloadManifest(uri, manifest)) {
            int installed = 0;
            UpdateProducts(manifest, folder, installed);
            if (installed != 0)
                SignalNotifier();
        }
    }
    SaveLastUpdateTime(Core::DateTime::UtcNow());
    return 1;
}

Core::String Service::TempFolder() const
{
    return settings.tempFolder.Length() > 0 ? settings.tempFolder : Core::Path::GetTempPath();
}

Core::String Service::VersionsKey() const
{
    return Core::Path::Combine(settings.productKey, "Versions");
}

bool Service::PrepareUpdatesFolder(Core::String& folder)
{
    // The last check's folder goes before the new one is made.
    updatesFolder.reset();
    updatesFolder.reset(new PrivateFolder(TempFolder(), Core::String::Format("%s ", UpdatesFolderName)));
    folder = updatesFolder->Path();
    return updatesFolder->IsValid();
}

bool Service::DownloadManifest(const Core::Uri& url, Core::Xml::XmlDocument& manifest)
{
    try {
        // The stop ends a step under way, however long the server keeps it waiting.
        Core::Net::WebClient web(0, QuitEvent());
        std::unique_ptr<Core::String> text(web.DownloadString(url.ToString(), LargestManifest));
        return text != nullptr && manifest.LoadXml(*text);
    } catch (const Core::Exception&) {
        return false;
    }
}

int Service::UpdateProducts(Core::Xml::XmlDocument& manifest, const Core::String& folder, int& installed)
{
    installed = 0;
    Core::Dictionary<Core::String, Core::String> versions;
    if (!GetInstalledVersions(versions))
        return 0;
    for (Core::Dictionary<Core::String, Core::String>::Enumerator product(versions); product.HasCurrent();
         product.MoveNext()) {
        if (WaitForSingleObject(QuitEvent(), 0) == WAIT_OBJECT_0)
            break;
        Core::Xml::XmlElement* element = Manifest::FindProductElement(manifest, product.Key());
        if (element == nullptr)
            continue;
        const Core::String available = element->GetAttribute("version");
        if (available.Length() == 0)
            continue;
        int order = 0;
        if (Manifest::CompareVersion(product.Value(), available, order) && order < 0 &&
            UpdateApplication(*element, folder))
            installed = 1;
    }
    return 1;
}

bool Service::GetInstalledVersions(Core::Dictionary<Core::String, Core::String>& versions)
{
    const std::unique_ptr<Core::Win32::RegistryKey> key = OpenForReading(settings.productRoot, VersionsKey());
    if (!key)
        return false;
    Core::Array<Core::String> names;
    if (!key->GetValueNames(names))
        return false;
    for (int i = 0; i < names.Count(); ++i) {
        Core::String version;
        if (key->GetValue(names.items[i], version))
            versions.Add(names.items[i], version);
    }
    return true;
}

bool Service::UpdateApplication(Core::Xml::XmlElement& product, const Core::String& folder)
{
    Core::Xml::XmlElement* application = product.GetChildElement("Application");
    if (application == nullptr)
        return false;
    Core::Array<Core::String> urls;
    Manifest::GetPackageUrls(*application, urls);
    Core::String packagePath;
    if (!DownloadFromMirrors(urls, folder, packagePath))
        return false;
    uint32_t code = 0;
    Core::String message;
    return InstallPackage(packagePath, code, message);
}

bool Service::DownloadFromMirrors(const Core::Array<Core::String>& urls, const Core::String& folder,
                                  Core::String& packagePath)
{
    const int count = urls.Count();
    if (count == 0)
        return false;
    int start = 0;
    if (count > 1) {
        start = settings.mirrorStart != nullptr ? settings.mirrorStart(count) : MillisecondMirror(count);
        start = ((start % count) + count) % count;
    }
    for (int i = 0; i < count; ++i) {
        // A stopping service tries no further mirror.
        if (WaitForSingleObject(QuitEvent(), 0) == WAIT_OBJECT_0)
            return false;
        Core::Uri uri(urls.items[(start + i) % count]);
        if (DownloadPackage(uri, folder, packagePath))
            return true;
    }
    return false;
}

Core::String Service::PackageFileName(const Core::Uri& url)
{
    if (url.Query().Length() > 0)
        return Core::String();
    const Core::String name = Core::Path::GetFileName(url.Path());
    if (name.Length() == 0 || strcmp(name.data, ".") == 0 || strcmp(name.data, "..") == 0)
        return Core::String();
    // Path::Combine keeps a name with ':' alone, and separators or wildcards would leave the
    // updates folder or fail: such names are not names.
    for (int i = 0; i < name.Length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F || strchr("\\/:*?\"<>|", c) != nullptr)
            return Core::String();
    }
    // A device's name would write into the device, and reading it back may never end.
    if (Core::Path::IsDeviceName(name))
        return Core::String();
    return name;
}

bool Service::DownloadPackage(const Core::Uri& url, const Core::String& folder, Core::String& packagePath)
{
    const Core::String name = PackageFileName(url);
    if (name.Length() > 0) {
        packagePath = Core::Path::Combine(folder, name);
        // Another product's package of this check, under the same name, gives way: the
        // download is always a file made new here.
        PrivateFolder::Remove(packagePath);
        const Core::Win32::ScopedHandle made(CreateFileA(packagePath.CStr(), GENERIC_WRITE, 0, nullptr,
                                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!made.IsValid())
            return false;
    } else {
        // A new unique file; its name does not end in ".msi", so it is never installed.
        char temporary[MAX_PATH + 1] = {};
        if (GetTempFileNameA(folder.CStr(), "", 0, temporary) == 0)
            return false;
        packagePath = temporary;
    }
    try {
        Core::Net::WebClient web(0, QuitEvent());
        // Nothing larger could be installed: it is not downloaded either.
        web.DownloadFile(url.ToString(), packagePath, QuitEvent(), StagedPackage::LargestPackage);
        return true;
    } catch (const Core::Exception&) {
        PrivateFolder::Remove(packagePath);
        return false;
    }
}

bool Service::SaveLastUpdateTime(const Core::DateTime& utc)
{
    const Core::String text = utc.ToString();
    if (text.Length() == 0)
        return false;
    HKEY created = nullptr;
    if (RegCreateKeyExA(settings.productRoot, settings.productKey.CStr(), 0, nullptr, 0, 0x2001F, nullptr,
                        &created, nullptr) != ERROR_SUCCESS)
        return false;
    Core::Win32::RegistryKey key(created);
    // The text's characters only, without a terminating NUL.
    return key.SetStringValue(LastUpdateValue, text.data, static_cast<uint32_t>(text.Length()));
}

void Service::SignalNotifier()
{
    Core::Win32::ScopedHandle event(OpenEventW(EVENT_ALL_ACCESS, FALSE, settings.notifierEvent.data));
    if (!event.IsValid())
        return;  // no notifier running
    SetEvent(event.Get());
    WaitForSingleObject(QuitEvent(), NotifierPause);
    ResetEvent(event.Get());
}

bool Service::InstallPackage(const Core::String& packagePath, uint32_t& code, Core::String& message)
{
    // The quit event first: a caller that finds the service stopping does not begin.
    HANDLE handles[2] = {QuitEvent(), installLock.Get()};
    switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
    case WAIT_OBJECT_0 + 1:
    case WAIT_ABANDONED_0 + 1:  // a worker terminated while installing: the lock is ours now
        break;
    default:
        code = StoppingCode;
        message = Core::String();
        return false;
    }
    const bool installed = InstallLocked(packagePath, code, message);
    ReleaseMutex(installLock.Get());
    return installed;
}

bool Service::InstallLocked(const Core::String& packagePath, uint32_t& code, Core::String& message)
{
    // Each install reports its own failure, never an earlier one's.
    lastInstallerError = Core::String();
    // What is checked and installed is the service's own copy, in a folder only it may write,
    // made for this install: the requester's path may name another file by the time the
    // installer opens it. The folder goes with everything in it when this returns.
    const Core::String stagingPrefix = Core::String::Format("%s ", StagingFolderName);
    const PrivateFolder staging(TempFolder(), stagingPrefix);
    std::unique_ptr<StagedPackage> copy;
    bool trusted = false;
    if (!staging.IsValid()) {
        LogWarning(Core::String::Format(StagingRefusedText, static_cast<unsigned>(staging.Error()),
                                        Core::Path::Combine(TempFolder(), stagingPrefix).CStr()));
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
            LogError(code, message);
            return false;
        } else {
            LogWarning(Core::String::Format(UnreadableText, static_cast<unsigned>(copy->Error()),
                                            packagePath.CStr()));
        }
    }
    if (!trusted) {
        code = UntrustedCode;
        message = Core::String::Format(UntrustedText, packagePath.CStr());
        LogError(UntrustedCode, message);
        return false;
    }
    if (!Core::Path::GetExtension(packagePath).Equals(".msi"))
        return false;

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
    LogInformation(Core::String::Format("Running installer package ...\r\nPackage=[%s]", packagePath.CStr()));
    const InstallFunction install =
        settings.installProduct != nullptr ? settings.installProduct : MsiInstallProductA;
    UINT result = ERROR_INSTALL_FAILURE;
    try {
        result = install(copy->Path().CStr(), "REBOOT=Suppress");
    } catch (...) {
        result = ERROR_INSTALL_FAILURE;
    }
    bool installed = result == ERROR_SUCCESS;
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

bool Service::VerifySignature(const Core::String& path, const Core::String& shownPath)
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
        LogWarning("Unable to find DLL entry point for WinVerifyTrust().");
        return false;
    }
    // Only 0 is trusted: any other result, positive ones included (a missing file), is not.
    const LONG result = trustFunction(static_cast<HWND>(INVALID_HANDLE_VALUE), &GenericVerifyV2, &data);
    if (result != 0) {
        LogWarning(Core::String::Format("WinVerifyTrust failed with error 0x%08x\r\nFile=[%s]",
                                        static_cast<unsigned>(result),
                                        shownPath.Length() > 0 ? shownPath.CStr() : path.CStr()));
        return false;
    }
    return true;
}

int WINAPI Service::OnInstallerMessage(void* context, UINT messageType, LPCSTR message)
{
    Service* service = static_cast<Service*>(context);
    if (service == nullptr)
        return 0;
    // Error messages carry icon and button bits below the type byte.
    const UINT kind = messageType & 0xFF000000;
    if (kind == FatalExitMessage || kind == ErrorMessage)
        service->lastInstallerError = message != nullptr ? message : "";
    return 0;
}

void Service::LogInformation(const Core::String& text)
{
    if (client)
        client->LogInformation(Core::UnicodeString(text));
}

void Service::LogError(uint32_t code, const Core::String& text)
{
    if (client)
        client->LogError(code, Core::UnicodeString(text));
}

void Service::LogWarning(const Core::String& text)
{
    if (client)
        client->LogWarning(Client::NoNumber, Core::UnicodeString(text));
}

}  // namespace Updater
}  // namespace Tollbeck
