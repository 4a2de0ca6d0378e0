// RadidozArozAdarode: the updater. Without a switch it runs as the service
// "VantrelMailUpdate"; "/install", "/uninstall", "/start", "/stop" manage that service and
// "/run" runs it in this console. "/hash:" prints a file's SHA-1; "/updatefile:" with
// "/product:" refreshes the hashes of an update-definition file.

#include "core/win32/Windows.h"

#include "client/ClientTrace.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"
#include "updater/RadidozArozAdarodeDescription.h"
#include "updater/Service.h"
#include "updater/UpdaterTrace.h"

namespace {

void* CreateService(DWORD, LPWSTR*)
{
    return new Tollbeck::Updater::Service();
}

bool StartService(void* object)
{
    return static_cast<Tollbeck::Updater::Service*>(object)->Start() == 1;
}

void StopService(void* object)
{
    static_cast<Tollbeck::Updater::Service*>(object)->Stop(true);
}

void DestroyService(void* object)
{
    delete static_cast<Tollbeck::Updater::Service*>(object);
}

const Tollbeck::ServiceDescription::ObjectCalls Calls = {CreateService, StartService, StopService,
                                                         DestroyService, nullptr};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The client's exchanges are traced from its first one on; the sink lives as long as the
    // process.
    static Tollbeck::Updater::UpdaterTrace trace;
    Tollbeck::ClientTrace::SetSink(&trace);
    const Tollbeck::ServiceDescription description = Tollbeck::Updater::RadidozArozAdarodeDescription(Calls);
    return Tollbeck::ServiceHost::Run(description, Tollbeck::CommandLine::FromArguments(argc, argv));
}
