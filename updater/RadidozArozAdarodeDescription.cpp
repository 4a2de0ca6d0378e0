/*
 * Describes the updater service to the shared service code: its names, its command-line switches
 * in order of precedence, and RunTool as the handler for the switches marked Action::Program.
 * RunTool prints the help text, updates a definition file for a product, or prints a file's hash.
 */
#include "updater/RadidozArozAdarodeDescription.h"

#include <cstdio>

#include "core/String.h"
#include "service/CommandLine.h"
#include "updater/DefinitionTool.h"

namespace Tollbeck {
namespace Updater {

namespace {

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
    // For example, "a b" in quotes (five characters) becomes a b; the last character is dropped
    // even when it is not a quote.
    if (value.Length() >= 2 && value[0] == '"')
        return value.Substring(1, value.Length() - 2);
    return value;
}

// The tool is chosen by the chosen switch's text; any other text only flushes the output.
void RunTool(const CommandLine& commandLine, const ServiceSwitch& chosen)
{
    const Core::String name(chosen.text);
    if (name.Equals("/help")) {
        printf("%s", HelpText);
    } else if (name.Equals("/updatefile:")) {
        // /updatefile: needs /product: as well; without it only the message is printed and the
        // output is not flushed.
        const Core::String product = commandLine.Value("/product:");
        if (product.Length() == 0) {
            printf("/product: argument is missing\r\n");
            return;
        }
        DefinitionTool tool;
        // Only the update file's value is unquoted; the product, like the /hash: path, is used as
        // given.
        tool.UpdateDefinitionFile(Unquoted(commandLine.Value("/updatefile:")), product);
    } else if (name.Equals("/hash:")) {
        const Core::String path = commandLine.Value("/hash:");
        const Core::String hash = DefinitionTool::HashFile(path);
        if (hash.Length() > 0)
            printf("%s\r\n%s\r\n", path.CStr(), hash.CStr());
        else
            printf("ERROR: Could not hash '%s'\r\n", path.CStr());
    }
    fflush(stdout);
}

}  // namespace

ServiceDescription RadidozArozAdarodeDescription(const ServiceDescription::ObjectCalls& object)
{
    ServiceDescription description = {};
    description.serviceName = L"VantrelMailUpdate";
    description.displayName = L"Vantrel Quenfold Updater";
    description.description = nullptr;
    description.switches = Switches;
    // The count follows the table: nine switches today.
    description.switchCount = sizeof(Switches) / sizeof(Switches[0]);
    description.createServiceFailedLine = "CreateService() failed (%d)\n";
    description.reportsStartPending = true;
    description.pendingWaitHint = 0;
    description.stopSide = ServiceDescription::StopSide::ServiceEntry;
    description.consoleWait = ServiceDescription::ConsoleWait::OneKey;
    description.serviceLogPath = nullptr;
    description.startFailedLine = nullptr;
    description.object = object;
    // /help, /updatefile: and /hash: are the switches that reach this handler.
    description.programSwitch = RunTool;
    return description;
}

}  // namespace Updater
}  // namespace Tollbeck
