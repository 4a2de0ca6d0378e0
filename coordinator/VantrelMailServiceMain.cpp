// VantrelMailService: the coordinator as the Windows service "VantrelMailSvc". Windowed and
// without a console mode: with no switch it always runs as a service.
//   /install, /uninstall  noted; after the scan install wins over uninstall
//   /start, /stop         act at once
#include "coordinator/TollbeckService.h"
#include "coordinator/VantrelMailServiceDescription.h"
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"

namespace {

using Tollbeck::Service::TollbeckService;

const Tollbeck::ServiceDescription::ObjectCalls Calls = {
    [](DWORD, LPWSTR*) -> void* { return new TollbeckService(); },
    [](void* object) { return static_cast<TollbeckService*>(object)->Start(); },
    [](void* object) { static_cast<TollbeckService*>(object)->Stop(); },
    [](void* object) { delete static_cast<TollbeckService*>(object); },
    nullptr,
};

void WatchStop(void* object, HANDLE stopEvent)
{
    static_cast<TollbeckService*>(object)->WatchStop(stopEvent);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    const Tollbeck::ServiceDescription description =
        Tollbeck::Service::VantrelMailServiceDescription(Calls, WatchStop);
    return Tollbeck::ServiceHost::Run(description, Tollbeck::CommandLine::SplitAtBlanks(commandLine));
}
