#ifndef UPDATER_SERVICE_H
#define UPDATER_SERVICE_H

#include <cstdint>
#include <memory>

#include "core/DateTime.h"
#include "core/String.h"
#include "core/Thread.h"
#include "core/UnicodeString.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/ScopedModule.h"
#include "core/win32/Windows.h"

struct _WINTRUST_DATA;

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
// hours after the end of each check, until Stop sets the quit event.
//
// The worker also opens the updater's pipe (ServiceListener), unless "UpdaterNoPipe" is set.
//
// An update check (worker thread only): the manifest named by "UpdateURL" is downloaded, the
// version of every product recorded under "Versions" is compared with the manifest's, and the
// package of each newer one is downloaded from its mirrors into the updates folder, its
// signature checked and installed silently by the Windows Installer. Installs also come from
// other threads (the updater's pipe): one service-wide install lock serialises them.
//
// Log entries go to the coordinator through the client; their results are ignored.
class Service : public Core::Thread
{
public:
    // WinVerifyTrustEx's shape.
    typedef LONG(WINAPI* TrustFunction)(HWND window, GUID* action, _WINTRUST_DATA* data);
    // The index of the first mirror to try among count (count > 1).
    typedef int (*MirrorStartFunction)(int count);
    // MsiInstallProductA's shape.
    typedef UINT(WINAPI* InstallFunction)(LPCSTR packagePath, LPCSTR commandLine);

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
        Core::UnicodeString pipeName;  // the updater's pipe: "\\.\pipe\Vantrel Quenfold Updater Service"
    };

    // The installer's message types kept as the last error (the high byte of the type).
    static constexpr UINT FatalExitMessage = 0x00000000;  // INSTALLMESSAGE_FATALEXIT
    static constexpr UINT ErrorMessage = 0x01000000;      // INSTALLMESSAGE_ERROR
    // The code of a package whose signature is refused.
    static constexpr uint32_t UntrustedCode = 0xFFFFFFFF;
    // The code of an install given up because the service stops while it waits for its turn.
    static constexpr uint32_t StoppingCode = ERROR_SERVICE_NOT_ACTIVE;
    // Our manifests are a few KiB: 16 MiB leaves room for many products and mirrors, while
    // an endless or huge answer is cut off as it is read rather than held whole in memory.
    static constexpr uint64_t LargestManifest = 16ull * 1024 * 1024;

    // The updates folder of a check and the staging folder of an install are PrivateFolders
    // named "<name> {GUID}" in the temporary folder, made new each time. What is left under
    // these names (by a process that ended during a check or an install, or under the fixed
    // names of earlier versions) is removed when the worker starts.
    static const char* const UpdatesFolderName;  // "Temporary Vantrel Updates"
    static const char* const StagingFolderName;  // "Vantrel Update Staging"
    // In the staging folder: the copy of the package being installed, and the installer's log.
    static const char* const StagedPackageName;  // "Package.msi"
    static const char* const InstallerLogName;   // "InstallerLog.txt"
    // The message of an install refused by a bound: "The installer package was refused (error
    // %u)\r\nFile=[%s]" with the code and the package path.
    static const char* const BoundRefusedText;

    Service();
    explicit Service(const Settings& settings);
    // Stops the worker (Stop(true)), then the pipe (waiting for requests being answered), then
    // frees the signature library and the client.
    ~Service() override;

    // 0 when a client exists already. Otherwise makes the client and registers it: 1 when the
    // coordinator registered it (result 1 and state 2) and the worker thread started; else the
    // client is deleted and 0.
    int Start() override;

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

    // Installs one package silently: its signature must be trusted and its name end in ".msi".
    // The package is read once (StagedPackage), into a copy in a staging folder made for this
    // install (a PrivateFolder); that copy is what is checked and installed, the installer logs
    // beside it, and the folder goes with both afterwards. Past a bound (StagedPackage's: larger
    // than a GiB, too large for the volume, an open or copy that takes too long): false, that
    // error's code, BoundRefusedText naming packagePath, an error log entry. Untrusted, or
    // unreadable otherwise (missing, no disk file, no staging folder): false, code 0xFFFFFFFF,
    // the signature message naming packagePath, a warning and an error log entry. Not ".msi":
    // false, code and message untouched. Installed: true, code 0, message empty. Failed: false,
    // the installer's code and its last error message. Serialised with every other install of
    // this service; a caller still waiting, or copying, when the service stops gives up
    // (false, StoppingCode, empty message). Any thread.
    bool InstallPackage(const Core::String& packagePath, uint32_t& code, Core::String& message);
    // True when the file carries a signature the system trusts (any signer). False, after a
    // warning log entry naming shownPath (empty: path), when it does not or the check cannot
    // be made.
    bool VerifySignature(const Core::String& path, const Core::String& shownPath = Core::String());
    // The Windows Installer's message handler (context: the service); keeps the text of a
    // fatal-exit or error message, whatever flag bits its type carries. Always 0. Runs on the
    // installing thread, under the install lock.
    static int WINAPI OnInstallerMessage(void* context, UINT messageType, LPCSTR message);
    // The text the installer reported last during the current install.
    const Core::String& GetLastInstallerError() const { return lastInstallerError; }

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

private:
    // Log entries through the client; nothing without one.
    void LogInformation(const Core::String& text);
    void LogWarning(const Core::String& text);
    // The install proper, under the install lock.
    bool InstallLocked(const Core::String& packagePath, uint32_t& code, Core::String& message);
    // Sets the notifier's event for five seconds (less when the quit event comes first).
    void SignalNotifier();
    // Removes what earlier runs left under the updates and staging folders' names (worker
    // thread, before the pipe opens; under the install lock).
    void RemoveLeftovers();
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
    // Kernel mutex: serialises InstallPackage. A thread that ended while holding it leaves it
    // abandoned; the next waiter takes it.
    Core::Win32::ScopedHandle installLock;
    // Guarded by installLock.
    Core::String lastInstallerError;
    Core::Win32::ScopedModule trustModule;  // empty until the first check loaded wintrust.dll
    TrustFunction trustFunction;            // in trustModule, or the settings' stand-in
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_SERVICE_H
