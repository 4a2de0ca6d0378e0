#ifndef UPDATER_PACKAGEINSTALLER_H
#define UPDATER_PACKAGEINSTALLER_H

#include <cstdint>
#include <deque>
#include <functional>

#include "core/Mutex.h"
#include "core/String.h"
#include "core/Thread.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/ScopedModule.h"
#include "core/win32/Windows.h"

struct _WINTRUST_DATA;

namespace Tollbeck {
namespace Updater {

// The updater's installs, one at a time, on one installing thread of its own. Requests (the
// pipe's, the schedule's) are queued in arrival order; none waits on a thread of its caller's:
// each is answered through its completion when its install ends. Past QueueBound waiting
// requests a new one is answered busy at once; at the stop every waiting request is answered
// StoppingCode at once, and the install under way ends at its next look at the stop (see
// Stop).
//
// An install: the package is read once (StagedPackage) into a copy in a staging folder made
// for this install (a PrivateFolder); that copy's signature is checked (WinVerifyTrustEx, any
// signer the system trusts) and, for an ".msi", it is installed silently by the Windows
// Installer, which logs beside it; the folder goes with both afterwards.
//
// Threads: Enqueue, Install, Start and Stop from any thread; completions run on the installing
// thread, or on the calling thread when the request is refused at once (busy, stopping). The
// queue's lock is never held while a completion or an install runs.
class PackageInstaller : private Core::Thread
{
public:
    // WinVerifyTrustEx's shape.
    typedef LONG(WINAPI* TrustFunction)(HWND window, GUID* action, _WINTRUST_DATA* data);
    // MsiInstallProductA's shape.
    typedef UINT(WINAPI* InstallFunction)(LPCSTR packagePath, LPCSTR commandLine);
    // A request's answer: installed, code, message, as Install gives them. Runs once.
    typedef std::function<void(bool installed, uint32_t code, const Core::String& message)> Completion;
    // A log entry for the service's log: an EVENTLOG_*_TYPE, its number, the text.
    typedef std::function<void(uint16_t eventType, uint32_t number, const Core::String& text)> LogFunction;

    struct Settings
    {
        Settings();

        Core::String tempFolder;         // where the staging folders are made
        Core::String trustLibrary;       // "wintrust.dll"
        TrustFunction verifyTrust;       // null: WinVerifyTrustEx from trustLibrary
        InstallFunction installProduct;  // null: MsiInstallProductA
        int32_t joinTimeout;             // ms Stop(true) waits for the install under way
    };

    // The installer's message types kept as the last error (the high byte of the type).
    static constexpr UINT FatalExitMessage = 0x00000000;  // INSTALLMESSAGE_FATALEXIT
    static constexpr UINT ErrorMessage = 0x01000000;      // INSTALLMESSAGE_ERROR
    // The code of a package whose signature is refused.
    static constexpr uint32_t UntrustedCode = 0xFFFFFFFF;
    // The code of a request for a package not named ".msi" (the install leaves the code and
    // the message as it finds them): ERROR_INSTALL_PACKAGE_INVALID, with an empty message.
    static constexpr uint32_t NotAPackageCode = ERROR_INSTALL_PACKAGE_INVALID;
    // The code of a request given up because the installs stop (or never started).
    static constexpr uint32_t StoppingCode = ERROR_SERVICE_NOT_ACTIVE;
    // The code of a request refused because QueueBound requests wait; its message is the
    // system's text for it.
    static constexpr uint32_t BusyCode = ERROR_BUSY;
    // The system's text for BusyCode.
    static Core::String BusyMessage();
    // Waiting requests, at most. An install takes seconds to minutes: 128 waiting ones are
    // hours of work, past which a client is better told to come back than kept waiting; each
    // holds a connection and its path (up to 64 KiB) meanwhile, and no thread. Twice the
    // clients a busy machine has on our pipe at once (the load test keeps 64).
    static constexpr size_t QueueBound = 128;
    // Installers run to their end (they cannot be interrupted): a stop waits this long for the
    // one under way before the last resort. Our products' installers take a minute or two.
    static constexpr int32_t DefaultJoinTimeout = 10 * 60 * 1000;

    // The staging folder of an install is a PrivateFolder named "<StagingFolderName> {GUID}"
    // in the temporary folder, holding the copy (StagedPackageName) and the installer's log.
    static const char* const StagingFolderName;  // "Vantrel Update Staging"
    static const char* const StagedPackageName;  // "Package.msi"
    static const char* const InstallerLogName;   // "InstallerLog.txt"
    // The message of an install refused by a bound: "The installer package was refused (error
    // %u)\r\nFile=[%s]" with the code and the package path.
    static const char* const BoundRefusedText;

    // log: the service's log entries (any thread). terminated: called on the stopping thread
    // when Stop had to terminate the installing thread; may be empty.
    PackageInstaller(const Settings& settings, LogFunction log, std::function<void()> terminated);
    PackageInstaller(const PackageInstaller&) = delete;
    PackageInstaller& operator=(const PackageInstaller&) = delete;
    // Stop(true).
    ~PackageInstaller() override;

    // Starts the installing thread and takes requests: 1, or 0 when the thread could not start.
    int Start() override;
    // Takes no more requests and answers every waiting one StoppingCode at once (on this
    // thread), then sets the quit event: the install under way ends at its next look at it (its
    // copy ends; a package not yet handed to the installer is not), or when the installer
    // returns. With wait, joins the installing thread (for at most the join time-out). Always 1.
    int Stop(bool wait) override;

    // Queues an install of packagePath (a package that is no ".msi" is answered NotAPackageCode).
    // completion runs once: on the installing thread when the
    // install ended; at once, on this thread, with BusyCode and its system text when QueueBound
    // requests wait, or with StoppingCode and an empty message when no requests are taken
    // (before Start, after Stop). Never blocks on an install.
    void Enqueue(const Core::String& packagePath, Completion completion);
    // Queues an install and waits for its answer, or until quitEvent (not owned; null: none) is
    // set: then false, StoppingCode, empty message at once (the request stays queued).
    //
    // The answers: past a bound (StagedPackage's: larger than a GiB, too large for the volume,
    // shorter than its size, an open or copy that takes too long): false, that error's code,
    // BoundRefusedText naming packagePath, an error log entry. Untrusted, or unreadable
    // otherwise (missing, no disk file, no staging folder): false, UntrustedCode, the signature
    // message naming packagePath, a warning and an error log entry. Not ".msi": false, code and
    // message as the caller set them. Installed: true, 0, empty. Failed: false, the installer's
    // code and its last error message.
    bool Install(const Core::String& packagePath, uint32_t& code, Core::String& message, HANDLE quitEvent);

    // True when the file carries a signature the system trusts (any signer). False, after a
    // warning log entry naming shownPath (empty: path), when it does not or the check cannot
    // be made. The installing thread (or a test's).
    bool VerifySignature(const Core::String& path, const Core::String& shownPath = Core::String());
    // The Windows Installer's message handler (context: the installer); keeps the text of a
    // fatal-exit or error message, whatever flag bits its type carries. Always 0. Runs on the
    // installing thread, inside the installer.
    static int WINAPI OnInstallerMessage(void* context, UINT messageType, LPCSTR message);
    // The text the installer reported last during the current install (installing thread).
    const Core::String& GetLastInstallerError() const { return lastInstallerError; }

protected:
    // The installing thread: takes the requests in order until the quit event.
    uint32_t Run() override;
    // The stopping thread: tells the owner through terminated.
    void OnTerminated_() override;

private:
    struct Request
    {
        Core::String packagePath;
        // The answer when the install leaves them as it finds them (a package that is no ".msi").
        uint32_t code;
        Core::String message;
        Completion completion;
    };

    // Queues the request, or answers it at once (busy, stopping).
    void Queue(Request request);
    // The install proper (installing thread); code and message as Install gives them.
    bool InstallNow(const Core::String& packagePath, uint32_t& code, Core::String& message);
    // number: the entry's for an error (warnings and information carry none).
    void Log(uint16_t eventType, const Core::String& text, uint32_t number = 0xFFFFFFFF) const;

    const Settings settings;
    const LogFunction log;
    const std::function<void()> terminated;
    // Auto-reset: set when a request is queued; the installing thread then takes them all.
    Core::Win32::ScopedHandle queued;

    // Lock order: taken alone; nothing is called out under it.
    Core::Mutex queueLock;
    // Guarded by queueLock.
    std::deque<Request> queue;
    bool accepting;

    // The installing thread's (and the message handler's, on that thread).
    Core::String lastInstallerError;
    Core::Win32::ScopedModule trustModule;  // empty until the first check loaded wintrust.dll
    TrustFunction trustFunction;            // in trustModule, or the settings' stand-in
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_PACKAGEINSTALLER_H
