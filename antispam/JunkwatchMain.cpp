// Junkwatch: the anti-spam service. Without a switch it runs as the service
// "VantrelQuenfold"; "/install", "/uninstall", "/start", "/stop" manage that service and
// "/run" runs it in this console until a key is pressed or it has been idle too long.

#include "core/win32/Windows.h"

#include "antispam/Junkwatch.h"
#include "antispam/JunkwatchDescription.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"

namespace {

using Tollbeck::Antispam::Junkwatch;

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

HANDLE IdleTimer(void* object)
{
    return static_cast<Junkwatch*>(object)->GetIdleTimer();
}

// The idle timer ends the run as a stop request does.
const Tollbeck::ServiceDescription::ObjectCalls Calls = {CreateService, StartService, StopService,
                                                         DestroyService, IdleTimer};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const Tollbeck::ServiceDescription description = Tollbeck::Antispam::JunkwatchDescription(Calls);
    return Tollbeck::ServiceHost::Run(description, Tollbeck::CommandLine::FromArguments(argc, argv));
}
