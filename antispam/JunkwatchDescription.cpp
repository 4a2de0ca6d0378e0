/*
 * Builds the service host's description of the anti-spam program: its service names, the
 * command-line switches of the Switches table, how start and stop are reported and how the console
 * run waits, with the caller's object calls put in unchanged.
 */
#include "antispam/JunkwatchDescription.h"

namespace Tollbeck {
namespace Antispam {

namespace {

// After the scan the first present in this order acts.
const ServiceSwitch Switches[] = {
    {"/install", ServiceSwitch::Action::Install, false},
    {"/uninstall", ServiceSwitch::Action::Uninstall, false},
    {"/start", ServiceSwitch::Action::Start, false},
    {"/stop", ServiceSwitch::Action::Stop, false},
    {"/run", ServiceSwitch::Action::Run, false},
};

}  // namespace

ServiceDescription JunkwatchDescription(const ServiceDescription::ObjectCalls& object)
{
    // Value-initialised first, so any field not set below stays zero or null.
    ServiceDescription description = {};
    description.serviceName = L"VantrelQuenfold";
    description.displayName = L"Vantrel Quenfold Service";
    description.description = L"Vantrel Quenfold message classifier.";
    description.switches = Switches;
    // Counted from the table itself, so a switch added to Switches needs no other change.
    description.switchCount = sizeof(Switches) / sizeof(Switches[0]);
    description.createServiceFailedLine = "CreateService failed (%d)\n";
    description.reportsStartPending = true;
    description.pendingWaitHint = 0;
    description.stopSide = ServiceDescription::StopSide::ServiceEntry;
    description.consoleWait = ServiceDescription::ConsoleWait::KeyWaitingOrWakeHandle;
    description.serviceLogPath = nullptr;
    description.startFailedLine = nullptr;
    description.object = object;
    description.programSwitch = nullptr;
    return description;
}

}  // namespace Antispam
}  // namespace Tollbeck
