// TestService: a service built on the service host and nothing else, so the host's own tests
// can install, start, stop and uninstall a real service under the service manager. Shaped
// like the coordinator: windowed, no START_PENDING, the control handler stops the object,
// failures of the service entry appended to QuenfoldSvc.log. Not a product program; its
// object (testing/testservice/TestServiceObject.h) is steered by the service arguments.
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"
#include "testing/testservice/TestServiceObject.h"

namespace {

Core::String ServiceLogPath()
{
    Core::String path = Core::Path::Combine(Core::GetSpecialFolderPath(38), "Vantrel");
    path = Core::Path::Combine(path, "Quenfold");
    return Core::Path::Combine(path, "QuenfoldSvc.log");
}

const Tollbeck::ServiceSwitch Switches[] = {
    {"/start", Tollbeck::ServiceSwitch::Action::Start, true},
    {"/stop", Tollbeck::ServiceSwitch::Action::Stop, true},
    {"/install", Tollbeck::ServiceSwitch::Action::Install, false},
    {"/uninstall", Tollbeck::ServiceSwitch::Action::Uninstall, false},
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
    Testing::TestServiceObject::Calls(),
    nullptr,
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    return Tollbeck::ServiceHost::Run(Description, Tollbeck::CommandLine::SplitAtBlanks(commandLine));
}
