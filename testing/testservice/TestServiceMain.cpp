// TestService: a service built on the service host and nothing else, so the host's own tests
// can install, start, stop and uninstall a real service under the service manager. Shaped
// like the coordinator (windowed, no START_PENDING, the control handler stops the object,
// failures appended to QuenfoldSvc.log). Not a product program.
//
// Its service arguments (StartServiceW's) steer the object:
//   record:<file>  appends "create", "start", "stop" and "destroy" lines as they happen;
//   throw-start    Start throws a Core::ArgumentException by pointer.
// Its own switch "/installdescribed" installs it with a description text.
#include <cwchar>
#include <string>

#include "core/ArgumentException.h"
#include "core/File.h"
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"
#include "service/ServiceManager.h"

namespace {

class TestServiceObject
{
public:
    TestServiceObject(DWORD argc, LPWSTR* argv) : throwOnStart(false)
    {
        for (DWORD i = 1; i < argc; ++i) {
            if (wcsncmp(argv[i], L"record:", 7) == 0) {
                record = Core::String(argv[i] + 7);
            } else if (wcscmp(argv[i], L"throw-start") == 0) {
                throwOnStart = true;
            }
        }
        Note("create");
    }
    ~TestServiceObject() { Note("destroy"); }

    bool Start()
    {
        Note("start");
        if (throwOnStart) {
            throw new Core::ArgumentException("Start refused on request.");
        }
        return true;
    }
    void Stop() { Note("stop"); }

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
};

Core::String ServiceLogPath()
{
    Core::String path = Core::Path::Combine(Core::GetSpecialFolderPath(38), "Vantrel");
    path = Core::Path::Combine(path, "Quenfold");
    return Core::Path::Combine(path, "QuenfoldSvc.log");
}

void InstallDescribed(const Tollbeck::CommandLine&, const Tollbeck::ServiceSwitch&);

const Tollbeck::ServiceSwitch Switches[] = {
    {"/start", Tollbeck::ServiceSwitch::Action::Start, true},
    {"/stop", Tollbeck::ServiceSwitch::Action::Stop, true},
    {"/install", Tollbeck::ServiceSwitch::Action::Install, false},
    {"/uninstall", Tollbeck::ServiceSwitch::Action::Uninstall, false},
    {"/installdescribed", Tollbeck::ServiceSwitch::Action::Program, false},
};

const Tollbeck::ServiceDescription Description = {
    L"VantrelTestSvc",
    L"Vantrel Test Service",
    nullptr,
    Switches,
    sizeof(Switches) / sizeof(Switches[0]),
    "CreateService failed (%d)\n",
    false,
    Tollbeck::ServiceDescription::StopSide::ControlHandler,
    Tollbeck::ServiceDescription::ConsoleWait::OneKey,
    ServiceLogPath,
    "pVantrelService->Start() FAILED\r\n",
    {
        [](DWORD argc, LPWSTR* argv) -> void* { return new TestServiceObject(argc, argv); },
        [](void* object) { return static_cast<TestServiceObject*>(object)->Start(); },
        [](void* object) { static_cast<TestServiceObject*>(object)->Stop(); },
        [](void* object) { delete static_cast<TestServiceObject*>(object); },
        nullptr,
    },
    InstallDescribed,
};

void InstallDescribed(const Tollbeck::CommandLine&, const Tollbeck::ServiceSwitch&)
{
    Tollbeck::ServiceDescription described = Description;
    described.description = L"Vantrel test service with a description.";
    Tollbeck::ServiceManager(described).Install();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    return Tollbeck::ServiceHost::Run(Description, Tollbeck::CommandLine::SplitAtBlanks(commandLine));
}
