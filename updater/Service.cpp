#include "updater/Service.h"

#include "core/win32/Windows.h"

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
const DWORD NotifierPause = 5000;  // ms the notifier's event stays set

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
const char* const Service::TerminatedText =
    "The updater's %s did not end within its time after the stop and was terminated.";

Service::Settings::Settings()
    : productRoot(HKEY_LOCAL_MACHINE), productKey("Software\\Vantrel\\Quenfold"),
      coordinatorTimeout(ServiceConnector::DefaultIoTimeout), trustLibrary("wintrust.dll"),
      verifyTrust(nullptr), mirrorStart(nullptr), installProduct(nullptr),
      installJoinTimeout(PackageInstaller::DefaultJoinTimeout)
{
    notifierEvent = L"Global\\Tollbeck Notifier Restart Event";
    pipeName = PipeNames::Updater;
}

Service::Service() : Service(Settings()) {}

Service::Service(const Settings& settings) : settings(settings)
{
    PackageInstaller::Settings installs;
    installs.tempFolder = TempFolder();
    installs.trustLibrary = settings.trustLibrary;
    installs.verifyTrust = settings.verifyTrust;
    installs.installProduct = settings.installProduct;
    installs.joinTimeout = settings.installJoinTimeout;
    installer.reset(new PackageInstaller(
        installs,
        [this](uint16_t eventType, uint32_t number, const Core::String& text) {
            if (eventType == EVENTLOG_ERROR_TYPE)
                LogError(number, text);
            else if (eventType == EVENTLOG_WARNING_TYPE)
                LogWarning(text);
            else
                LogInformation(text);
        },
        [this]() { RecordTerminated("installing thread"); }));
}

Service::~Service()
{
    Stop(true);
    listener.reset();
    installer.reset();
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
        state == Client::StateRegistered && installer->Start() == 1) {
        if (Core::Thread::Start() == 1)
            return 1;
        installer->Stop(true);
    }
    client.reset();
    return 0;
}

int Service::Stop(bool wait)
{
    // Both quit events first: the waiting install requests are answered at once, and the
    // worker never waits on the install under way; then each thread is joined.
    installer->Stop(false);
    Core::Thread::Stop(false);
    if (wait) {
        installer->Stop(true);
        Core::Thread::Stop(true);
    }
    return 1;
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
    return {PackageInstaller::StagingFolderName, UpdatesFolderName};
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
    return installer->Install(packagePath, code, message, QuitEvent());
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
