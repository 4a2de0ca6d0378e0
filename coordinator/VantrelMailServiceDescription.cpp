#include "coordinator/VantrelMailServiceDescription.h"

#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"

namespace Tollbeck {
namespace Service {

namespace {

const int32_t ProgramFiles = 38;  // CSIDL_PROGRAM_FILES

// A start may wait up to 20 s for the defaults; the hint only has to outlast one checkpoint.
const DWORD PendingWaitHint = 6000;
// The defaults' 20 s, then parsing and storing them or a large stored file: a start still
// going after this is stuck, and the service manager is left to give up on it.
const DWORD StartProgressLimit = 60000;

Core::String ServiceLogPath()
{
    return Core::Path::Combine(Core::GetSpecialFolderPath(ProgramFiles),
                               "Vantrel\\Quenfold\\QuenfoldSvc.log");
}

// "/start" and "/stop" act at once; after the scan install wins over uninstall.
const ServiceSwitch Switches[] = {
    {"/start", ServiceSwitch::Action::Start, true},
    {"/stop", ServiceSwitch::Action::Stop, true},
    {"/install", ServiceSwitch::Action::Install, false},
    {"/uninstall", ServiceSwitch::Action::Uninstall, false},
};

}  // namespace

ServiceDescription VantrelMailServiceDescription(const ServiceDescription::ObjectCalls& object,
                                                 void (*watchStop)(void* object, HANDLE stopEvent))
{
    ServiceDescription description = {};
    description.serviceName = L"VantrelMailSvc";
    description.displayName = L"Vantrel Mail Service";
    description.description = nullptr;
    description.switches = Switches;
    description.switchCount = sizeof(Switches) / sizeof(Switches[0]);
    description.createServiceFailedLine = "CreateService failed (%d)\n";
    description.reportsStartPending = true;
    description.pendingWaitHint = PendingWaitHint;
    description.startProgressLimit = StartProgressLimit;
    description.acceptsStopWhileStarting = true;
    description.watchStop = watchStop;
    description.stopSide = ServiceDescription::StopSide::ServiceEntry;
    description.consoleWait = ServiceDescription::ConsoleWait::OneKey;
    description.serviceLogPath = ServiceLogPath;
    description.startFailedLine = "pVantrelService->Start() FAILED\r\n";
    description.object = object;
    description.programSwitch = nullptr;
    return description;
}

}  // namespace Service
}  // namespace Tollbeck
