#ifndef UPDATER_SERVICE_H
#define UPDATER_SERVICE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/DateTime.h"
#include "core/String.h"
#include "core/Thread.h"
#include "core/UnicodeString.h"
#include "core/win32/Windows.h"
#include "updater/PackageInstaller.h"

namespace Core {
template <typename T> class Array;
template <typename K, typename V> class Dictionary;
class Uri;
namespace Xml {
class XmlDocument;
class XmlElement;
}  // namespace Xml
}  // namespace Core

namespace Tollbeck {

class Client;

namespace Updater {

class PrivateFolder;
class ServiceListener;

// The updater's service object. Start registers with the coordinator as "Updater" and starts
// the worker thread; the worker logs "Running", then sleeps on a waitable timer and runs an
// update check five minutes after start (one minute when a last check is recorded) and six
// hours after the end of each check, until Stop sets the quit event. Every wait of the worker
// ends at the quit event (the downloads' steps, the copy, the notifier's pause).
//
// The worker first opens the updater's pipe (ServiceListener), unless "UpdaterNoPipe" is set;
// then, beside its schedule, a thread of its own removes what earlier runs left under the
// updates and staging folders' names (LeftoverRemoval).
//
// An update check (worker thread only): the manifest named by "UpdateURL" is downloaded, the
// version of every product recorded under "Versions" is compared with the manifest's, and the
// package of each newer one is downloaded from its mirrors into the updates folder, then
// installed by the service's PackageInstaller, which also takes the pipe's install requests
// and runs one install at a time, on its own thread.
//
// Log entries go to the coordinator through the client; their results are ignored.
class Service : public Core::Thread
{
public:
    typedef PackageInstaller::TrustFunction TrustFunction;
    // The index of the first mirror to try among count (count > 1).
    typedef int (*MirrorStartFunction)(int count);
    typedef PackageInstaller::InstallFunction InstallFunction;

    // Where the service finds what it works on: the machine's by default; tests give
    // scratch keys, folders and names, and stand-ins for what Wine cannot show.
    struct Settings
    {
        Settings();

        HKEY productRoot;                     // not owned; HKEY_LOCAL_MACHINE
        Core::String productKey;              // below productRoot: "Software\Vantrel\Quenfold"
        Core::String tempFolder;              // empty: the system's temporary folder
        Core::UnicodeString notifierEvent;    // "Global\Tollbeck Notifier Restart Event"
        Core::UnicodeString coordinatorPipe;  // empty: the coordinator's pipe
        uint32_t coordinatorTimeout;          // ms for each read and write of an exchange
        Core::String trustLibrary;            // "wintrust.dll"
        TrustFunction verifyTrust;            // null: WinVerifyTrustEx from trustLibrary
        MirrorStartFunction mirrorStart;      // null: the milliseconds of the UTC time, mod count
        InstallFunction installProduct;       // null: MsiInstallProductA
        int32_t installJoinTimeout;           // PackageInstaller::DefaultJoinTimeout
        Core::UnicodeString pipeName;  // the updater's pipe: "\\.\pipe\Vantrel Quenfold Updater Service"
    };

    // The code of an install given up because the service stops (tools match it).
    static constexpr uint32_t StoppingCode = PackageInstaller::StoppingCode;
    // Our manifests are a few KiB: 16 MiB leaves room for many products and mirrors, while
    // an endless or huge answer is cut off as it is read rather than held whole in memory.
    static constexpr uint64_t LargestManifest = 16ull * 1024 * 1024;

    // The updates folder of a check is a PrivateFolder named "<UpdatesFolderName> {GUID}" in
    // the temporary folder, made new by each check (an install's staging folder likewise, see
    // PackageInstaller). What is left under these names (by a process that ended during a check
    // or an install, or under the fixed names of earlier versions) is removed after the start.
    static const char* const UpdatesFolderName;  // "Temporary Vantrel Updates"
    // The error entry of a thread of the service's that a stop had to terminate (the last
    // resort, see Core::Thread): "The updater's %s did not end within its time after the stop
    // and was terminated." with the thread ("worker", ...), number TerminatedCode.
    static const char* const TerminatedText;
    static constexpr uint32_t TerminatedCode = ERROR_TIMEOUT;

    Service();
    explicit Service(const Settings& settings);
    // Stops the worker and the installs (Stop(true)), then the pipe, then the client.
    ~Service() override;

    // 0 when a client exists already. Otherwise makes the client and registers it: 1 when the
    // coordinator registered it (result 1 and state 2) and the installing and worker threads
    // started; else the client is deleted and 0.
    int Start() override;
    // Sets the quit events of the worker and the installs (every waiting install request is
    // answered PackageInstaller::StoppingCode at once; see PackageInstaller::Stop), then, with
    // wait, joins both threads. Always 1.
    int Stop(bool wait) override;

    // One update check (worker thread); always 1. "LastUpdateUtc" is written whatever failed.
    int CheckForUpdates(const Core::String& manifestUrl);
    // folder := a new updates folder (a PrivateFolder), which holds this check's downloads
    // until the next check removes it. The last check's folder is removed first. False when
    // none could be made.
    bool PrepareUpdatesFolder(Core::String& folder);
    // manifest := the XML document at url. False for any failure (nothing thrown), an answer
    // longer than LargestManifest included.
    bool DownloadManifest(const Core::Uri& url, Core::Xml::XmlDocument& manifest);
    // Updates every recorded product the manifest has a newer version of; installed := 1 when
    // one was installed. 0 when the installed versions cannot be read, else 1. Stops before the
    // next product once the quit event is set.
    int UpdateProducts(Core::Xml::XmlDocument& manifest, const Core::String& folder, int& installed);
    // versions := product name -> version text, in the registry's order. False when the
    // "Versions" key cannot be read.
    bool GetInstalledVersions(Core::Dictionary<Core::String, Core::String>& versions);
    // Downloads the product's package from its mirrors and installs it: true when installed.
    bool UpdateApplication(Core::Xml::XmlElement& product, const Core::String& folder);
    // Tries each URL once, from the start index on, cyclically; true with packagePath at the
    // first download that succeeded.
    bool DownloadFromMirrors(const Core::Array<Core::String>& urls, const Core::String& folder,
                             Core::String& packagePath);
    // Downloads url into a new file in folder, named as the URL's file (an earlier download
    // of this check under that name gives way), or a new temporary name when it has none that
    // is safe (PackageFileName). False, with the file deleted, on any failure, an answer
    // longer than the largest package that can be installed (StagedPackage) included.
    bool DownloadPackage(const Core::Uri& url, const Core::String& folder, Core::String& packagePath);
    // The last path segment of url when it is a plain file name: empty when the URL has a
    // query, or the name is empty, "." or "..", holds \ / : * ? " < > | or a control byte, or
    // names a device (COM1.msi, nul, ...).
    static Core::String PackageFileName(const Core::Uri& url);
    // Writes "LastUpdateUtc" ("yyyy-MM-ddTHH:mm:ss", 19 bytes, no NUL) under the product key.
    bool SaveLastUpdateTime(const Core::DateTime& utc);

    // Installs one package through the service's PackageInstaller (PackageInstaller::Install,
    // for its answers), one install at a time with the pipe's; a caller still waiting when the
    // service stops gives up (false, StoppingCode, empty message). Any thread.
    bool InstallPackage(const Core::String& packagePath, uint32_t& code, Core::String& message);
    // The installs: the pipe's requests are queued here.
    PackageInstaller& Installer() { return *installer; }

    // When the first check is due: one minute after now when lastUpdateUtc (null when the
    // value is missing) reads as "yyyy-MM-ddTHH:mm:ss", else five minutes.
    static Core::DateTime FirstDueTime(const Core::DateTime& utcNow, const char* lastUpdateUtc);
    // When the next check is due: a quarter of a day after the end of the last one.
    static Core::DateTime NextDueTime(const Core::DateTime& endOfCheck);

    // An error entry through the coordinator client, code as its number; nothing without one.
    void LogError(uint32_t code, const Core::String& text);

protected:
    // The worker: see the class comment. 0 when it ends.
    uint32_t Run() override;
    // The stopping thread, when the worker had to be terminated: RecordTerminated.
    void OnTerminated_() override;

private:
    // Log entries through the client; nothing without one.
    void LogInformation(const Core::String& text);
    void LogWarning(const Core::String& text);
    // Sets the notifier's event for five seconds (less when the quit event comes first).
    void SignalNotifier();
    // The names under which earlier runs may have left folders in the temporary folder; the
    // worker removes them (LeftoverRemoval) once the pipe is open.
    static std::vector<Core::String> LeftoverPrefixes();
    // The error entry (TerminatedText) of a thread of ours that a stop terminated; any thread.
    void RecordTerminated(const char* thread);
    Core::String TempFolder() const;
    Core::String VersionsKey() const;

    const Settings settings;
    // Owned; null before Start and after a failed one. Set on the starting thread before the
    // worker exists, deleted after it ended.
    std::unique_ptr<Client> client;
    // Owned; made by the worker unless "UpdaterNoPipe" is set, deleted after the worker ended.
    std::unique_ptr<ServiceListener> listener;
    // The last check's downloads: replaced by each check (the thread that runs checks, the
    // worker), removed when the worker ends.
    std::unique_ptr<PrivateFolder> updatesFolder;
    // Owned; made by the constructor, its thread started by Start and stopped by Stop.
    std::unique_ptr<PackageInstaller> installer;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_SERVICE_H
