// VantrelMailService: the coordinator as the Windows service "VantrelMailSvc". Windowed and
// without a console mode: with no switch it always runs as a service.
//   /install, /uninstall  noted; after the scan install wins over uninstall
//   /start, /stop         act at once
#include "coordinator/TollbeckService.h"
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"

namespace {

using Tollbeck::Service::TollbeckService;

const int32_t ProgramFiles = 38;  // CSIDL_PROGRAM_FILES

// Where a failed handler registration and a failed start are appended.
Core::String ServiceLogPath()
{
    return Core::Path::Combine(Core::GetSpecialFolderPath(ProgramFiles),
                               "Vantrel\\Quenfold\\QuenfoldSvc.log");
}

const Tollbeck::ServiceSwitch Switches[] = {
    {"/start", Tollbeck::ServiceSwitch::Action::Start, true},
    {"/stop", Tollbeck::ServiceSwitch::Action::Stop, true},
    {"/install", Tollbeck::ServiceSwitch::Action::Install, false},
    {"/uninstall", Tollbeck::ServiceSwitch::Action::Uninstall, false},
};

const Tollbeck::ServiceDescription Description = {
    L"VantrelMailSvc",
    L"Vantrel Mail Service",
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
        [](DWORD, LPWSTR*) -> void* { return new TollbeckService(); },
        [](void* object) { return static_cast<TollbeckService*>(object)->Start(); },
        [](void* object) { static_cast<TollbeckService*>(object)->Stop(); },
        [](void* object) { delete static_cast<TollbeckService*>(object); },
        nullptr,
    },
    nullptr,
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    return Tollbeck::ServiceHost::Run(Description, Tollbeck::CommandLine::SplitAtBlanks(commandLine));
}
