#ifndef COORDINATOR_TOLLBECKSERVICE_H
#define COORDINATOR_TOLLBECKSERVICE_H

#include <cstdint>
#include <memory>
#include <string>

#include "coordinator/ICredentialSource.h"
#include "coordinator/ISessionLogin.h"
#include "coordinator/SettingsKey.h"
#include "core/ManualResetEvent.h"
#include "core/String.h"
#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Service {

class Configuration;
class ICredentialComponent;
class Listener;
class ServiceLog;
class Session;

// The coordinator's service object: serves the pipe, keeps the configuration, and logs in to
// the maker's web service for the components that ask for a session. The service host makes
// one, starts it, stops it on the service's own thread and deletes it.
//
// It owns, in the order they go at Stop: the listener (its destruction waits until no
// connection is served, so no request handler runs while the rest goes), the credential
// component, the configuration, the session, and the service's own error log. Login runs on
// pipe threads between Start and Stop and never waits: the session runs one login at a time
// on its own thread and tells every request that waits for it. Stop first cancels the web
// requests of a login in flight and stops the session, so every waiting request has its
// answer before the listener goes.
class TollbeckService : public ISessionLogin, public ICredentialSource
{
public:
    // Where the service finds the machine's state; the defaults are the real machine's.
    struct Places
    {
        Places();

        Core::String dataFolder;       // empty: <common application data>\Vantrel\Quenfold
        const wchar_t* pipeName;       // "\\.\pipe\Vantrel Mail Service"
        std::wstring componentFolder;  // empty: the program's own folder
        SettingsKey settings;          // HKLM "SOFTWARE\Vantrel\Quenfold"
        Core::String traceFolder;      // "C:\log"
    };

    static constexpr uint32_t NoLoginServer = 11;

    TollbeckService();
    explicit TollbeckService(const Places& places);
    // Stops what is still running.
    ~TollbeckService() override;
    TollbeckService(const TollbeckService&) = delete;
    TollbeckService& operator=(const TollbeckService&) = delete;

    // Makes the data folder (with its parents) when it is missing, the session, the listener,
    // the credential component (when its DLL is there) and the configuration; loads the
    // configuration (its defaults are downloaded, in 20 s at most, when the file is missing or
    // damaged) and starts the pipe. A folder, configuration or pipe that fails is not a failed start:
    // answers true; but when another server holds the pipe's name, the service's error log says
    // so (the pipe and why) and Start answers false. Throws what finding the common
    // application-data folder throws (Core::ArgumentException by pointer), which the host
    // counts as a failed start. Once the stop event given to WatchStop is signalled, the
    // download ends at once and the pipe is not started: the start answers true, and Stop
    // follows.
    bool Start();
    // Ends the web requests of any login in flight and stops the session (blocks until the
    // login thread has told every waiting request: 24 for a cancelled login; later requests
    // get 24 at once), then deletes the members in the order above; blocks until every pipe
    // connection is gone. Always true; may be called any number of times.
    bool Stop();
    // The service host's stop event (not owned; open while this object lives), watched by
    // the start. Called before Start, on the same thread.
    void WatchStop(HANDLE stopEvent) { hostStop = stopEvent; }

    // The session for the session-identifier handler (see ISessionLogin): 11 without a
    // "Login" server in the configuration or once stopped, 24 while stopping, 1 with the held
    // session, else Waiting with the request's waiter joined to the session's login.
    uint32_t Login(uint64_t& sessionId, uint8_t (&key)[KeySize], const Park& park) override;
    ICredentialComponent* GetCredentialComponent() override;

    // The service's own error log; null once stopped.
    ServiceLog* GetServiceLog() const { return serviceLog.get(); }
    // <CSIDL_COMMON_APPDATA>\Vantrel\Quenfold; throws like Core::GetSpecialFolderPath.
    static Core::String DefaultDataFolder();

private:
    Places places;
    // Set by Stop, reset by Start: ends the session's web requests.
    Core::ManualResetEvent stopping;
    HANDLE hostStop;  // not owned; null until WatchStop
    std::unique_ptr<Listener> listener;
    std::unique_ptr<ServiceLog> serviceLog;
    std::unique_ptr<Session> session;
    std::unique_ptr<ICredentialComponent> credentialComponent;
    std::unique_ptr<Configuration> configuration;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_TOLLBECKSERVICE_H
