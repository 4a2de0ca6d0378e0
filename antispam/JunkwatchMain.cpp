// Junkwatch: the anti-spam service. Without a switch it runs as the service
// "VantrelQuenfold"; "/install", "/uninstall", "/start", "/stop" manage that service and
// "/run" runs it in this console until a key is pressed or it has been idle too long.

#include "core/win32/Windows.h"

#include "antispam/Junkwatch.h"
#include "service/CommandLine.h"
#include "service/ServiceDescription.h"
#include "service/ServiceHost.h"
#include "service/ServiceSwitch.h"

namespace {

using Tollbeck::ServiceSwitch;
using Tollbeck::Antispam::Junkwatch;

// After the scan the first present in this order acts.
const ServiceSwitch Switches[] = {
    {"/install", ServiceSwitch::Action::Install, false},
    {"/uninstall", ServiceSwitch::Action::Uninstall, false},
    {"/start", ServiceSwitch::Action::Start, false},
    {"/stop", ServiceSwitch::Action::Stop, false},
    {"/run", ServiceSwitch::Action::Run, false},
};

void* CreateService(DWORD, LPWSTR*)
{
    return new Junkwatch();
}

bool StartService(void* object)
{
    return static_cast<Junkwatch*>(object)->Start();
}

void StopService(void* object)
{
    static_cast<Junkwatch*>(object)->Stop();
}

void DestroyService(void* object)
{
    delete static_cast<Junkwatch*>(object);
}

// The idle timer ends the run as a stop request does.
HANDLE IdleTimer(void* object)
{
    return static_cast<Junkwatch*>(object)->GetIdleTimer();
}

const Tollbeck::ServiceDescription Description = {
    L"VantrelQuenfold",
    L"Vantrel Quenfold Service",
    L"Vantrel Quenfold message classifier.",
    Switches,
    sizeof(Switches) / sizeof(Switches[0]),
    "CreateService failed (%d)\n",
    true,
    Tollbeck::ServiceDescription::StopSide::ServiceEntry,
    Tollbeck::ServiceDescription::ConsoleWait::KeyWaitingOrWakeHandle,
    nullptr,
    nullptr,
    {CreateService, StartService, StopService, DestroyService, IdleTimer},
    nullptr,
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    return Tollbeck::ServiceHost::Run(Description, Tollbeck::CommandLine::FromArguments(argc, argv));
}
