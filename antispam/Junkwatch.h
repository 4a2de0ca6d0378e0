#ifndef ANTISPAM_JUNKWATCH_H
#define ANTISPAM_JUNKWATCH_H

#include <cstdint>
#include <memory>

#include "core/DateTime.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "core/data/SqliteConnection.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"
#include "outside/junksieve/Rfc822Classifier.h"

namespace Core {
class UnicodeString;
namespace Win32 {
class RegistryKey;
}  // namespace Win32
}  // namespace Core

namespace Tollbeck {

class Client;

namespace Antispam {

class ServiceListener;

// The anti-spam service object: registers with the coordinator as "Service", serves the
// classification pipe, counts classified messages in the registry and uploads the counts,
// and keeps an idle timer that the host waits on.
//
// Registry, under the machine root (HKEY_LOCAL_MACHINE unless Settings say otherwise):
//   "SOFTWARE\Vantrel\Quenfold\Antispam"  "IdleTimeout" (DWORD ms), "Statistics",
//                                         "StatisticsLastSentUtc", "InstallationId"
//   "SOFTWARE\Vantrel\Quenfold\Versions"  "Antispam", else "AntispamExchange"
//   "SOFTWARE\Vantrel\Quenfold"           "StatisticsServer", "Proxy", "ProxyBypassLocal",
//                                         "ProxyBypass", "AgentString"
// Made and destroyed on the host's thread; ResetIdleTimer and UpdateStatistics are called
// from pipe completion threads.
class Junkwatch
{
public:
    // Where the service finds the machine's state. The default is the real machine.
    struct Settings
    {
        Settings();

        Core::Win32::RegistryKey* machine;  // not owned: outlives the service; HKEY_LOCAL_MACHINE
        const wchar_t* pipeName;            // the pipe served: "\\.\pipe\Vantrel Quenfold Service"
        const wchar_t* coordinatorPipe;     // null: the coordinator's
        uint32_t coordinatorTimeout;        // ms for each read and write with the coordinator
        // Stops the idle countdown: CancelWaitableTimer. Called with the idle lock held.
        BOOL(WINAPI* cancelIdleTimer)(HANDLE timer);
        // The machine's SID for an upload's hash: GetMachineSid. Called on the upload thread.
        bool (*machineSid)(Core::String& sid);
        // ms a stop waits for the upload thread before it terminates it (the last resort,
        // recorded as an error entry): Core::Thread::DefaultJoinTimeout.
        int32_t uploadJoinTimeout;
    };

    // The statistics server when "StatisticsServer" is not set.
    static const char* const DefaultStatisticsServer;
    // Counted messages before the first upload; uploads are at least this far apart.
    static constexpr uint32_t UploadThreshold = 100;
    static constexpr int32_t UploadTimeout = 5000;  // ms

    // Never fails: a key, value or timer that cannot be had leaves its field empty.
    Junkwatch();
    explicit Junkwatch(const Settings& settings);
    Junkwatch(const Junkwatch&) = delete;
    Junkwatch& operator=(const Junkwatch&) = delete;
    // Blocks: deletes the listener (ending every connection), then cancels the idle timer
    // and deletes the product key and the coordinator client.
    virtual ~Junkwatch();

    // Registers with the coordinator as "Service" (once registered, the client is kept) and
    // opens the pipe. False when the coordinator cannot be reached or does not register us
    // (the service must not run then), or the pipe cannot be opened; when another server
    // holds the pipe's name, an error entry naming the pipe and why goes to the coordinator's
    // event log first. Blocks for up to the coordinator time-out per exchange.
    bool Start();
    // Closes the pipe and ends every connection, waiting for requests under way; an upload
    // under way ends at once (its exchange is cancelled) and none begins until Start. After
    // the idle countdown ended, nothing accepted is dropped: the requests begun since are
    // first finished and answered (for at most DrainTimeout), and the connections are then
    // closed letting the clients take what they were sent (PipeListener::AnswerTakingTime).
    // True.
    bool Stop();

    // An error entry through the coordinator client, code as its number; nothing before Start
    // has registered.
    void LogError(uint32_t code, const Core::UnicodeString& text);

    // Restarts the idle countdown; nothing without a timer or with an idle timeout of 0.
    void ResetIdleTimer();
    // A request's first bytes came, or an upload begins: the countdown is held (the timer
    // cannot fire) until the last one in flight ends. When that one was a classified message
    // (restart) the countdown starts again; otherwise (a session command, a refused message,
    // an upload) it goes on with the time it had left. Called from pipe completion threads, in
    // pairs.
    void RequestStarted();
    void RequestEnded(bool restart);
    // Waits until no request or upload is in flight, for at most milliseconds; false when
    // some still are then.
    bool WaitQuiet(DWORD milliseconds) const;
    // How long an idle stop waits for the requests begun since the countdown ended: one
    // message's arrival and its answer.
    static constexpr DWORD DrainTimeout = 60000;
    // The manual-reset waitable timer that fires after the idle timeout; null when it
    // could not be made. Owned by the service.
    HANDLE GetIdleTimer() const { return idleTimer.Get(); }
    uint32_t GetIdleTimeout() const { return idleTimeout; }
    // The installed version of the anti-spam product; may be empty.
    const Core::String& GetVersion() const { return version; }

    // The relative due time of SetWaitableTimer for a countdown of milliseconds, in
    // 100-nanosecond units: negative, computed in 64 bits so every DWORD fits.
    static int64_t IdleDueTime(uint32_t milliseconds);

    // Counts one classified message (result Spam counts as spam too) in "Statistics" under
    // the statistics lock and, when an upload is due (SendStatistics), begins it on the
    // upload's own thread and returns: no connection waits for the statistics server. One
    // upload at a time, none once Stop has begun; the idle countdown is held from here until
    // the upload is over (WaitQuiet sees it). The upload thread prints "ERROR: Exception while
    // trying to send the statistics!" when the upload throws. Always true; nothing without a
    // product key. Called under a pipe client's lock; takes the statistics lock, and the idle
    // lock after it.
    bool UpdateStatistics(Rfc822Classifier::ClassifierResult result);
    // Uploads the counts to the statistics server when at least UploadThreshold messages
    // are counted and the last attempt is a day old or more; the attempt is stamped in
    // "StatisticsLastSentUtc" (and kept in memory) whatever the server answers. Blocks for
    // up to UploadTimeout per step of the exchange, and ends at once when the service stops
    // (Stop, the destructor). Runs on the upload thread only.
    void SendStatistics(uint32_t total, uint32_t spam);
    // The machine's account-domain SID as text ("S-1-5-21-..."). True once the local
    // security authority answered (sid stays empty if only the conversion failed).
    static bool GetMachineSid(Core::String& sid);
    // The installation's identifier: "InstallationId" of the product key, made from a new
    // random GUID and stored there the first time. False when there is no product key or a
    // new identifier cannot be stored.
    bool GetInstallationId(Core::String& id);

private:
    // The upload's own thread (defined in Junkwatch.cpp).
    class Uploader;

    // Whether an upload would be sent now: the last attempt (the stamp, or the one kept in
    // memory) is a day old or more. Reads the stamp; called under the statistics lock, or on
    // the upload thread.
    bool UploadDue(const Core::DateTime& now) const;
    // The "Statistics" value read back: false when it is missing, not 24 bytes of
    // REG_BINARY, or its tag does not match its counts.
    bool ReadStatistics(uint32_t& total, uint32_t& spam) const;
    // Sends the counts to the statistics server; true when the exchange was attempted
    // (whatever its outcome), false when no request could be made. The stamp is the caller's.
    bool Upload(uint32_t total, uint32_t spam, const Core::String& id, const Core::String& sid);

    Settings settings;
    std::unique_ptr<Tollbeck::Client> client;   // null until Start registers
    std::unique_ptr<ServiceListener> listener;  // null while stopped
    uint32_t idleTimeout;                       // ms; 0: never idle
    Core::Win32::ScopedHandle idleTimer;        // empty when it could not be made
    // Held while the timer is set or cancelled for the requests; nothing is locked under it.
    Core::Mutex idleLock;
    // Guarded by idleLock: requests and uploads in flight; when the countdown ends (tick
    // count); whether it ended while they were in flight (the host is stopping us then).
    uint32_t inFlight;
    ULONGLONG idleDeadline;
    bool countdownEnded;
    // Set while inFlight is 0.
    Core::Win32::ScopedHandle quiet;
    std::unique_ptr<Core::Win32::RegistryKey> productKey;  // null when it cannot be opened
    // Held for the read, update and write of the counts (connections classify in parallel),
    // and to begin an upload. Taken under a pipe client's lock, or on the upload thread at its
    // end; the idle lock and the upload thread's own lock (its Start) are taken under it.
    Core::Mutex statisticsLock;
    // Guarded by statisticsLock: an upload is under way (on the upload thread); Stop has
    // begun and Start has not come since.
    bool uploading;
    bool stopping;
    // Used by the one thread uploading (`uploading` hands them over): the last upload
    // attempt, also when the stamp could not be written, so a key that refuses writes still
    // sees at most one attempt a day.
    bool attempted;
    Core::DateTime lastAttempt;
    std::unique_ptr<Uploader> uploader;     // made by the constructor
    Core::Data::SqliteConnection database;  // never opened
    Core::String version;
};

}  // namespace Antispam
}  // namespace Tollbeck

#endif  // ANTISPAM_JUNKWATCH_H
