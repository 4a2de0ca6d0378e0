#ifndef SERVICE_SERVICEHOST_H
#define SERVICE_SERVICEHOST_H

#include <vector>

#include "core/ManualResetEvent.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "core/win32/Windows.h"
#include "service/ServiceDescription.h"

namespace Tollbeck {

class IServiceManager;

// The host that each of the three programs runs in: the command line, the service entry
// that the service control dispatcher calls, the control handler, status reports and the
// console run. A program's main is one line:
//
//     int wmain(int argc, wchar_t** argv)
//     {
//         return Tollbeck::ServiceHost::Run(description, Tollbeck::CommandLine::FromArguments(argc, argv));
//     }
//
// (a windowed program passes CommandLine::SplitAtBlanks(commandLine) from wWinMain).
//
// Threads: the dispatcher runs on the main thread inside StartServiceCtrlDispatcherW and
// calls the control handler there; the service entry runs on the service's own thread and
// blocks until a stop or shutdown control (or the object's wake handle). With a pending wait
// hint, a thread of the host's own reports the progress while the entry starts or stops the
// object. The stop event
// exists before the handler is registered, and the object reaches the handler only once it
// has started, so a stop that comes earlier ends the service without touching the object.
// STOPPED is reported once, as the entry's last act, after the object is deleted: the
// process may end at that report.
//
// One host per process: the Win32 callbacks find it through a process-wide pointer, set by
// the constructor and cleared by the destructor.
class ServiceHost
{
public:
    // The system calls the host makes; tests replace them to drive the service entry and the
    // handler in process.
    struct SystemCalls
    {
        BOOL(WINAPI* startDispatcher)(const SERVICE_TABLE_ENTRYW* table);
        SERVICE_STATUS_HANDLE(WINAPI* registerHandler)(LPCWSTR name, LPHANDLER_FUNCTION handler);
        BOOL(WINAPI* setStatus)(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
        void(WINAPI* debugOutput)(LPCWSTR text);
        int (*keyWaiting)();  // _kbhit
        int (*readKey)();     // _getch
        static SystemCalls Real();
    };

    // The wait hint of the STOP_PENDING reported when the wake handle ends the run of a
    // service whose description gives no pending wait hint, in milliseconds: ending
    // connections may wait for a client to take its answer.
    static const DWORD StopWaitHint = 30000;

    // manager is not owned and must outlive the host.
    ServiceHost(const ServiceDescription& description, IServiceManager& manager,
                const SystemCalls& calls = SystemCalls::Real());
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // The whole program: sets stdout to binary mode, then Main with a ServiceManager for the
    // description. Answers 0.
    static int Run(const ServiceDescription& description, const std::vector<Core::String>& arguments);

    // Scans the arguments against the description's switches and carries out the winner:
    // a management operation, the console run, the program's own switch, or (no winner) the
    // service dispatcher. Answers 0 whatever the outcome.
    int Main(const std::vector<Core::String>& arguments);

    // StartServiceCtrlDispatcherW with the single entry of the service name; blocks while
    // the service runs. Its result is not passed on (from a console it fails at once).
    void RunDispatcher();
    // "/run": the service object in this console, until a key or its wake handle. True when
    // the object started.
    bool RunInConsole();

private:
    class PendingProgress;

    // The service entry; the dispatcher calls it on the service's own thread.
    static void WINAPI ServiceMainEntry(DWORD argc, LPWSTR* argv);
    void ServiceMain_(DWORD argc, LPWSTR* argv);
    // The control handler; the dispatcher calls it on its thread (the main thread). Takes
    // stateLock; stops the object outside it.
    static void WINAPI ControlHandler(DWORD control);
    void Control_(DWORD control);

    // SetServiceStatus with the state and exit code; false without a status handle. A pending
    // state carries the description's wait hint and a checkpoint: 1 when the state is new,
    // the next one when advance is set, else the same. Without a description's hint, the
    // STOP_PENDING of the wake handle's stop carries StopWaitHint. Called with stateLock held.
    bool ReportLocked(DWORD state, DWORD exitCode, bool advance = false);
    bool Report(DWORD state, DWORD exitCode);
    // Runs on the PendingProgress thread; takes stateLock. Reports a pending state again
    // with the next checkpoint; nothing in any other state.
    void AdvancePending_();
    // Makes and starts the object; false (object deleted, *object null) on any failure.
    bool CreateAndStart(DWORD argc, LPWSTR* argv, void** object);
    void StopAndDestroy(void* object, bool stop);
    // Appends the line to the service log file (serviceLogPath is set).
    void LogEntryFailure(const Core::String& line);

    const ServiceDescription& description;
    IServiceManager& manager;  // not owned
    const SystemCalls calls;
    // Set by a stop or shutdown control; created before the handler is registered.
    Core::ManualResetEvent stopEvent;

    // Lock order: taken alone; nothing is called out under it but SetServiceStatus.
    Core::Mutex stateLock;
    // Guarded by stateLock.
    SERVICE_STATUS_HANDLE statusHandle;  // null in the console
    DWORD currentState;
    DWORD currentExitCode;  // of the last report, given again to an interrogation
    DWORD checkPoint;       // of the last report
    bool stopRequested;
    // The started object while the handler may stop it; taken (set null) by whichever side
    // stops it.
    void* published;
    bool handlerStopping;  // the handler took the object and is stopping it
};

}  // namespace Tollbeck

#endif  // SERVICE_SERVICEHOST_H
