#ifndef TESTING_TESTSERVICE_TESTSERVICEOBJECT_H
#define TESTING_TESTSERVICE_TESTSERVICEOBJECT_H

#include <cwchar>

#include "core/ArgumentException.h"
#include "core/File.h"
#include "core/String.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"
#include "service/ServiceDescription.h"

namespace Testing {

// The service object of the two test services. Its service arguments (StartServiceW's)
// steer it:
//   record:<file>  appends "create", "start", "stop" and "destroy" lines as they happen;
//   throw-start    Start throws a Core::ArgumentException by pointer;
//   idle:<ms>      a timer that fires that long after the start ends the run (wake handle).
class TestServiceObject
{
public:
    TestServiceObject(DWORD argc, LPWSTR* argv) : throwOnStart(false), idleMilliseconds(0)
    {
        for (DWORD i = 1; i < argc; ++i) {
            if (wcsncmp(argv[i], L"record:", 7) == 0) {
                record = Core::String(argv[i] + 7);
            } else if (wcscmp(argv[i], L"throw-start") == 0) {
                throwOnStart = true;
            } else if (wcsncmp(argv[i], L"idle:", 5) == 0) {
                idleMilliseconds = wcstol(argv[i] + 5, nullptr, 10);
            }
        }
        Note("create");
    }
    ~TestServiceObject() { Note("destroy"); }
    TestServiceObject(const TestServiceObject&) = delete;
    TestServiceObject& operator=(const TestServiceObject&) = delete;

    bool Start()
    {
        Note("start");
        if (throwOnStart) {
            throw new Core::ArgumentException("Start refused on request.");
        }
        if (idleMilliseconds > 0) {
            idleTimer.Reset(CreateWaitableTimerW(nullptr, TRUE, nullptr));
            LARGE_INTEGER due;
            due.QuadPart = -10000LL * idleMilliseconds;
            if (!idleTimer || !SetWaitableTimer(idleTimer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
                return false;
            }
        }
        return true;
    }
    void Stop() { Note("stop"); }
    HANDLE IdleTimer() const { return idleTimer.Get(); }

    // The host's calls for this object.
    static Tollbeck::ServiceDescription::ObjectCalls Calls()
    {
        return {
            [](DWORD argc, LPWSTR* argv) -> void* { return new TestServiceObject(argc, argv); },
            [](void* object) { return static_cast<TestServiceObject*>(object)->Start(); },
            [](void* object) { static_cast<TestServiceObject*>(object)->Stop(); },
            [](void* object) { delete static_cast<TestServiceObject*>(object); },
            [](void* object) { return static_cast<TestServiceObject*>(object)->IdleTimer(); },
        };
    }

private:
    void Note(const char* event)
    {
        if (record.Length() > 0) {
            Core::String line(event);
            line.Append("\r\n");
            Core::File::AppendAllText(record, line);
        }
    }

    Core::String record;
    bool throwOnStart;
    long idleMilliseconds;
    Core::Win32::ScopedHandle idleTimer;  // null until an idle time is started
};

}  // namespace Testing

#endif  // TESTING_TESTSERVICE_TESTSERVICEOBJECT_H
