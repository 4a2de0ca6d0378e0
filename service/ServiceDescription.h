#ifndef SERVICE_SERVICEDESCRIPTION_H
#define SERVICE_SERVICEDESCRIPTION_H

#include <cstddef>

#include "core/String.h"
#include "core/win32/Windows.h"
#include "service/ServiceSwitch.h"

namespace Tollbeck {

class CommandLine;

// What one program tells the service host: its names, its switches, how its host differs,
// and how to make, start, stop and delete its service object. A plain value, usually a
// constant in the program's main file. Texts and tables must outlive the host.
//
// The object calls are the program's own; the host never sees the object's type. Any
// exception out of create or start (Core exceptions by value or by pointer, const char*,
// std::exception, anything) counts as a failed start; one out of stop or destroy is
// swallowed. They run on the service's own thread (service mode) or the main thread
// (console mode); stop may run on the dispatcher's thread, see StopSide.
//
// Each program's library gives its description as a value, filled field by field, that the
// program, its tests and the test services share.
struct ServiceDescription
{
    // Which side stops the service object after a stop or shutdown control.
    enum class StopSide
    {
        // The control handler calls stop on the dispatcher's thread, then releases the
        // service entry, which deletes the object.
        ControlHandler,
        // The handler only releases the service entry, which stops and deletes the object.
        ServiceEntry,
    };

    // How "/run" waits in the console once the object has started.
    enum class ConsoleWait
    {
        // Until a key is waiting (not consumed), checked every 250 ms, or until the object's
        // wake handle is signalled ("Idle timout!").
        KeyWaitingOrWakeHandle,
        // For one key read with _getch (which answers at once without a console).
        OneKey,
    };

    struct ObjectCalls
    {
        // A new service object, owned by the host until destroy. argc/argv are the service
        // entry's arguments (0 and null in the console).
        void* (*create)(DWORD argc, LPWSTR* argv);
        bool (*start)(void* object);
        void (*stop)(void* object);
        void (*destroy)(void* object);
        // Optional (may be null, or answer null): a handle whose signal ends the run as a stop
        // request does, such as an idle timer. Read once, after a successful start.
        HANDLE (*wakeHandle)(void* object);
    };

    const wchar_t* serviceName;
    const wchar_t* displayName;  // also the console banner
    const wchar_t* description;  // set at install; null: none
    const ServiceSwitch* switches;
    size_t switchCount;
    // Printed by install when CreateServiceW fails other than for an existing service;
    // one %d, the last error ("CreateService failed (%d)\n").
    const char* createServiceFailedLine;
    // START_PENDING is reported before the object is made.
    bool reportsStartPending;
    // Milliseconds of wait hint in the START_PENDING and STOP_PENDING reports. Not 0: while the
    // service entry starts or stops the object, a timer reports the pending state again with
    // the next checkpoint every third of it. 0: hint and checkpoint stay 0.
    DWORD pendingWaitHint;
    // Milliseconds after which the START_PENDING checkpoint stops advancing: a start that takes
    // longer is past its own bounds, and the service manager may give up on it. 0: no limit.
    DWORD startProgressLimit;
    // START_PENDING accepts stop and shutdown (otherwise it accepts no control). A stop that
    // comes while the object starts is reported at once; the object is stopped once its
    // start returns, and the service ends STOPPED with exit code 0.
    bool acceptsStopWhileStarting;
    // Optional, with acceptsStopWhileStarting: called once the object is made, before start,
    // with the host's stop event (not owned; open while the object lives), which a stop or
    // shutdown control signals, so that a start watching it can end early.
    void (*watchStop)(void* object, HANDLE stopEvent);
    StopSide stopSide;
    ConsoleWait consoleWait;
    // Where the service entry's failures go. Null: a failed handler registration goes to the
    // debugger output (OutputDebugStringW) and a failed start is written nowhere. Otherwise
    // both are appended to the file this answers (it may throw like GetSpecialFolderPath;
    // nothing is written then).
    Core::String (*serviceLogPath)();
    // Appended to the service log after a failed start; null: nothing.
    const char* startFailedLine;
    ObjectCalls object;
    // Carries out a winning switch of Action::Program; may be null when there is none.
    void (*programSwitch)(const CommandLine& commandLine, const ServiceSwitch& chosen);
};

}  // namespace Tollbeck

#endif  // SERVICE_SERVICEDESCRIPTION_H
