// RadidozArozAdarode: the updater. Without a switch it runs as the service
// "VantrelMailUpdate"; "/install", "/uninstall", "/start", "/stop" manage that service and
// "/run" runs it in this console. "/hash:" prints a file's SHA-1; "/updatefile:" with
// "/product:" refreshes the hashes of an update-definition file.

#include "core/win32/Windows.h"

#include <cstdio>

#include "client/ClientTrace.h"
#include "core/String.h"
#include "service/CommandLine.h"
#include "service/ServiceDescription.h"
#include "service/ServiceHost.h"
#include "service/ServiceSwitch.h"
#include "updater/DefinitionTool.h"
#include "updater/Service.h"
#include "updater/UpdaterTrace.h"

namespace {

using Tollbeck::ServiceSwitch;

// The program's own name in the help text stays as the tools have always printed it.
const char HelpText[] = "TollbeckUpdater.exe /update\r\nTollbeckUpdater.exe /updatefile:version.xml "
                        "/product:Antispam\r\nTollbeckUpdater.exe /hash:file.bin\r\n";

// In the order of precedence: the tools before the management switches.
const ServiceSwitch Switches[] = {
    {"/help", ServiceSwitch::Action::Program, true},
    {"/updatefile:", ServiceSwitch::Action::Program, false},
    {"/hash:", ServiceSwitch::Action::Program, false},
    {"/product:", ServiceSwitch::Action::None, false},
    {"/install", ServiceSwitch::Action::Install, false},
    {"/uninstall", ServiceSwitch::Action::Uninstall, false},
    {"/start", ServiceSwitch::Action::Start, false},
    {"/stop", ServiceSwitch::Action::Stop, false},
    {"/run", ServiceSwitch::Action::Run, false},
};

// A value that begins with a double quote loses its first and last characters; a lone '"'
// stays as it is.
Core::String Unquoted(const Core::String& value)
{
    if (value.Length() >= 2 && value[0] == '"')
        return value.Substring(1, value.Length() - 2);
    return value;
}

void RunTool(const Tollbeck::CommandLine& commandLine, const ServiceSwitch& chosen)
{
    const Core::String name(chosen.text);
    if (name.Equals("/help")) {
        printf("%s", HelpText);
    } else if (name.Equals("/updatefile:")) {
        const Core::String product = commandLine.Value("/product:");
        if (product.Length() == 0) {
            printf("/product: argument is missing\r\n");
            return;
        }
        Tollbeck::Updater::DefinitionTool tool;
        tool.UpdateDefinitionFile(Unquoted(commandLine.Value("/updatefile:")), product);
    } else if (name.Equals("/hash:")) {
        const Core::String path = commandLine.Value("/hash:");
        const Core::String hash = Tollbeck::Updater::DefinitionTool::HashFile(path);
        if (hash.Length() > 0)
            printf("%s\r\n%s\r\n", path.CStr(), hash.CStr());
        else
            printf("ERROR: Could not hash '%s'\r\n", path.CStr());
    }
    fflush(stdout);
}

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

const Tollbeck::ServiceDescription Description = {
    L"VantrelMailUpdate",
    L"Vantrel Quenfold Updater",
    nullptr,
    Switches,
    sizeof(Switches) / sizeof(Switches[0]),
    "CreateService() failed (%d)\n",
    true,
    Tollbeck::ServiceDescription::StopSide::ServiceEntry,
    Tollbeck::ServiceDescription::ConsoleWait::OneKey,
    nullptr,
    nullptr,
    {CreateService, StartService, StopService, DestroyService, nullptr},
    RunTool,
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // The client's exchanges are traced from its first one on; the sink lives as long as the
    // process.
    static Tollbeck::Updater::UpdaterTrace trace;
    Tollbeck::ClientTrace::SetSink(&trace);
    return Tollbeck::ServiceHost::Run(Description, Tollbeck::CommandLine::FromArguments(argc, argv));
}
