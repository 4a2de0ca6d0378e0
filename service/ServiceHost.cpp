#include "service/ServiceHost.h"

#include <conio.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "core/Exception.h"
#include "core/File.h"
#include "core/MutexLock.h"
#include "core/Thread.h"
#include "service/CommandLine.h"
#include "service/ServiceManager.h"

namespace Tollbeck {

namespace {

// The host the Win32 callbacks forward to; one per process.
ServiceHost* volatile currentHost = nullptr;

int KeyWaiting()
{
    return _kbhit();
}
int ReadKey()
{
    return _getch();
}

// Runs a call of the program's object; any exception is a failure. GetSpecialFolderPath and
// other old code throw Core::ArgumentException by pointer (deleted here), FileStream a plain
// string, the rest Core exceptions by value or std::exceptions.
template <typename Call> bool Guarded(Call call)
{
    try {
        return call();
    } catch (Core::Exception* e) {
        delete e;
    } catch (...) {
    }
    return false;
}

bool IsPending(DWORD state)
{
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
}

}  // namespace

// While it lives, the host reports its pending state again with the next checkpoint every
// third of the wait hint, so the service manager sees a start or stop that makes progress;
// for at most limit milliseconds (0: no limit), after which the work is past its bounds.
// Nothing runs without a wait hint.
class ServiceHost::PendingProgress : private Core::Thread
{
public:
    PendingProgress(ServiceHost& host, DWORD limit)
        : host(host), interval(host.description.pendingWaitHint / 3), limit(limit)
    {
        if (interval > 0) {
            Start();
        }
    }
    ~PendingProgress() override { Stop(true); }
    PendingProgress(const PendingProgress&) = delete;
    PendingProgress& operator=(const PendingProgress&) = delete;

private:
    uint32_t Run() override
    {
        const ULONGLONG started = GetTickCount64();
        while (WaitForSingleObject(QuitEvent(), interval) == WAIT_TIMEOUT) {
            if (limit != 0 && GetTickCount64() - started > limit) {
                break;
            }
            host.AdvancePending_();
        }
        return 0;
    }

    // The stopping thread, once Stop(true) had to terminate Run (blocked past the join
    // time-out in a status report): a trace line, the host's only record outside the service.
    void OnTerminated_() override
    {
        host.calls.debugOutput(
            L"ServiceHost: the pending-progress thread did not end in time and was terminated");
    }

    ServiceHost& host;  // not owned: outlives the progress
    const DWORD interval;
    const DWORD limit;
};

ServiceHost::SystemCalls ServiceHost::SystemCalls::Real()
{
    return {StartServiceCtrlDispatcherW,
            RegisterServiceCtrlHandlerW,
            SetServiceStatus,
            OutputDebugStringW,
            KeyWaiting,
            ReadKey};
}

ServiceHost::ServiceHost(const ServiceDescription& description, IServiceManager& manager,
                         const SystemCalls& calls)
    : description(description), manager(manager), calls(calls), stopEvent(false), statusHandle(nullptr),
      currentState(SERVICE_STOPPED), currentExitCode(NO_ERROR), checkPoint(0), stopRequested(false),
      published(nullptr), handlerStopping(false)
{
    currentHost = this;
}

ServiceHost::~ServiceHost()
{
    if (currentHost == this) {
        currentHost = nullptr;
    }
}

int ServiceHost::Run(const ServiceDescription& description, const std::vector<Core::String>& arguments)
{
    // "\r\n" in the console lines stays "\r\n" when stdout is redirected.
    _setmode(_fileno(stdout), _O_BINARY);
    ServiceManager manager(description);
    ServiceHost host(description, manager);
    return host.Main(arguments);
}

int ServiceHost::Main(const std::vector<Core::String>& arguments)
{
    CommandLine commandLine(description.switches, description.switchCount, arguments);
    const ServiceSwitch* chosen = commandLine.Chosen();
    if (!chosen) {
        RunDispatcher();
        return 0;
    }
    // The operations' results are printed by them, never passed on: the program answers 0.
    switch (chosen->action) {
    case ServiceSwitch::Action::Install:
        manager.Install();
        break;
    case ServiceSwitch::Action::Uninstall:
        manager.Uninstall();
        break;
    case ServiceSwitch::Action::Start:
        manager.StartInstalled();
        break;
    case ServiceSwitch::Action::Stop:
        manager.StopInstalled();
        break;
    case ServiceSwitch::Action::Run:
        RunInConsole();
        break;
    case ServiceSwitch::Action::Program:
        if (description.programSwitch) {
            description.programSwitch(commandLine, *chosen);
        }
        break;
    case ServiceSwitch::Action::None:
        RunDispatcher();
        break;
    }
    fflush(stdout);
    return 0;
}

void ServiceHost::RunDispatcher()
{
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(description.serviceName), ServiceMainEntry},
                                    {nullptr, nullptr}};
    calls.startDispatcher(table);
}

bool ServiceHost::RunInConsole()
{
    printf("%ls\r\n", description.displayName);
    void* object = nullptr;
    if (!CreateAndStart(0, nullptr, &object)) {
        printf("ERROR: Failed to start!\r\n");
        fflush(stdout);
        return false;
    }
    printf("Press any key to quit...\r\n");
    fflush(stdout);
    if (description.consoleWait == ServiceDescription::ConsoleWait::OneKey) {
        calls.readKey();
    } else {
        HANDLE wake = description.object.wakeHandle ? description.object.wakeHandle(object) : nullptr;
        // Without a wake handle the never-set stop event paces the loop, so it cannot spin.
        HANDLE pace = wake ? wake : stopEvent.Handle();
        while (!calls.keyWaiting()) {
            DWORD waited = WaitForSingleObject(pace, 250);
            if (waited == WAIT_OBJECT_0 && wake) {
                printf("Idle timout!\r\n");  // sic: the console's line as users know it
                fflush(stdout);
                break;
            }
            if (waited != WAIT_TIMEOUT && waited != WAIT_OBJECT_0) {
                break;  // a failed wait must not spin
            }
        }
    }
    StopAndDestroy(object, true);
    return true;
}

void WINAPI ServiceHost::ServiceMainEntry(DWORD argc, LPWSTR* argv)
{
    if (currentHost) {
        currentHost->ServiceMain_(argc, argv);
    }
}

void WINAPI ServiceHost::ControlHandler(DWORD control)
{
    if (currentHost) {
        currentHost->Control_(control);
    }
}

void ServiceHost::ServiceMain_(DWORD argc, LPWSTR* argv)
{
    SERVICE_STATUS_HANDLE handle = calls.registerHandler(description.serviceName, ControlHandler);
    if (!handle) {
        DWORD error = GetLastError();
        if (description.serviceLogPath) {
            LogEntryFailure(Core::String::Format("RegisterServiceCtrlHandler() failed %08lX\r\n", error));
        } else {
            wchar_t text[1024] = {};
            _snwprintf(text, 1023, L"RegisterServiceCtrlHandler() failed %08lX", error);
            calls.debugOutput(text);
        }
        return;
    }
    {
        Core::MutexLock lock(stateLock);
        statusHandle = handle;
        if (description.reportsStartPending) {
            ReportLocked(SERVICE_START_PENDING, NO_ERROR);
        }
        currentState = SERVICE_START_PENDING;
    }

    void* object = nullptr;
    HANDLE wake = nullptr;
    {
        PendingProgress progress(*this, description.startProgressLimit);
        if (!stopEvent.WaitOne(0) && !CreateAndStart(argc, argv, &object)) {
            if (description.serviceLogPath && description.startFailedLine) {
                LogEntryFailure(description.startFailedLine);
            }
            Report(SERVICE_STOPPED, ERROR_SERVICE_NOT_ACTIVE);
            return;
        }
        if (object) {
            wake = description.object.wakeHandle ? description.object.wakeHandle(object) : nullptr;
            Core::MutexLock lock(stateLock);
            // A stop that came while the object started has already reported STOP_PENDING.
            if (!stopRequested) {
                published = object;
                ReportLocked(SERVICE_RUNNING, NO_ERROR);
            }
        }
    }

    // Whatever ends the wait (the stop event, the wake handle, or a failed wait) ends the run.
    HANDLE handles[] = {stopEvent.Handle(), wake};
    WaitForMultipleObjects(wake ? 2 : 1, handles, FALSE, INFINITE);

    bool handlerStops = false;
    {
        Core::MutexLock lock(stateLock);
        published = nullptr;
        handlerStops = handlerStopping;
        // Woken without a stop control (the idle timer): the manager sees a stop all the
        // same, pending while the object drains.
        if (!stopRequested)
            ReportLocked(SERVICE_STOP_PENDING, NO_ERROR);
    }
    if (handlerStops) {
        // Woken by the wake handle while the handler stops the object: the object may go only
        // once its stop has returned, which the handler signals with the stop event.
        stopEvent.WaitOne();
    }
    // An object the handler never took (it stops nothing, or the stop came while the object
    // was starting, or the wake handle ended the run) is stopped here.
    {
        PendingProgress progress(*this, 0);
        StopAndDestroy(object, !handlerStops);
    }
    Report(SERVICE_STOPPED, NO_ERROR);
}

void ServiceHost::Control_(DWORD control)
{
    if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) {
        // Interrogate and the rest: the state as it is, never RUNNING for a service that is
        // starting or stopping.
        Core::MutexLock lock(stateLock);
        ReportLocked(currentState, currentExitCode);
        return;
    }
    void* toStop = nullptr;
    {
        Core::MutexLock lock(stateLock);
        stopRequested = true;
        if (currentState != SERVICE_STOPPED) {
            ReportLocked(SERVICE_STOP_PENDING, NO_ERROR);
        }
        if (description.stopSide == ServiceDescription::StopSide::ControlHandler && published) {
            toStop = published;
            published = nullptr;
            handlerStopping = true;
        }
    }
    if (toStop) {
        Guarded([&] {
            description.object.stop(toStop);
            return true;
        });
    }
    stopEvent.Set();
}

bool ServiceHost::ReportLocked(DWORD state, DWORD exitCode, bool advance)
{
    const bool progressing = description.pendingWaitHint != 0 && IsPending(state);
    if (!progressing) {
        checkPoint = 0;
    } else if (state != currentState || checkPoint == 0) {
        checkPoint = 1;
    } else if (advance) {
        ++checkPoint;
    }
    currentState = state;
    currentExitCode = exitCode;
    if (!statusHandle) {
        return false;
    }
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_START_PENDING && !description.acceptsStopWhileStarting
                                    ? 0
                                    : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = exitCode;
    status.dwCheckPoint = checkPoint;
    if (progressing) {
        status.dwWaitHint = description.pendingWaitHint;
    } else if (state == SERVICE_STOP_PENDING && !stopRequested) {
        // The wake handle's stop: ending connections may wait for a client to take its answer.
        status.dwWaitHint = StopWaitHint;
    }
    return calls.setStatus(statusHandle, &status) != FALSE;
}

void ServiceHost::AdvancePending_()
{
    Core::MutexLock lock(stateLock);
    // A start that is not reported as pending is not reported as progressing either.
    if (currentState == SERVICE_STOP_PENDING ||
        (currentState == SERVICE_START_PENDING && description.reportsStartPending)) {
        ReportLocked(currentState, currentExitCode, true);
    }
}

bool ServiceHost::Report(DWORD state, DWORD exitCode)
{
    Core::MutexLock lock(stateLock);
    return ReportLocked(state, exitCode);
}

bool ServiceHost::CreateAndStart(DWORD argc, LPWSTR* argv, void** object)
{
    *object = nullptr;
    bool started = Guarded([&] {
        *object = description.object.create(argc, argv);
        if (*object == nullptr) {
            return false;
        }
        if (description.acceptsStopWhileStarting && description.watchStop) {
            description.watchStop(*object, stopEvent.Handle());
        }
        return description.object.start(*object);
    });
    if (!started && *object) {
        StopAndDestroy(*object, false);
        *object = nullptr;
    }
    return started;
}

void ServiceHost::StopAndDestroy(void* object, bool stop)
{
    if (!object) {
        return;
    }
    if (stop) {
        Guarded([&] {
            description.object.stop(object);
            return true;
        });
    }
    Guarded([&] {
        description.object.destroy(object);
        return true;
    });
}

void ServiceHost::LogEntryFailure(const Core::String& line)
{
    Core::String path;
    if (Guarded([&] {
            path = description.serviceLogPath();
            return true;
        })) {
        Core::File::AppendAllText(path, line);
    }
}

}  // namespace Tollbeck
