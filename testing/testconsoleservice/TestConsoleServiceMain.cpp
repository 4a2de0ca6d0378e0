// TestConsoleService: the second test service on the service host, shaped like the anti-spam
// service: a console program with a description, START_PENDING first, the service entry
// stops the object (also when its idle timer fires), "/run" in the console, and a failed
// start written nowhere. Not a product program; see testing/testservice/TestServiceObject.h.
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"
#include "testing/testservice/TestServiceObject.h"

namespace {

const Tollbeck::ServiceSwitch Switches[] = {
    {"/install", Tollbeck::ServiceSwitch::Action::Install, false},
    {"/uninstall", Tollbeck::ServiceSwitch::Action::Uninstall, false},
    {"/start", Tollbeck::ServiceSwitch::Action::Start, false},
    {"/stop", Tollbeck::ServiceSwitch::Action::Stop, false},
    {"/run", Tollbeck::ServiceSwitch::Action::Run, false},
};

const Tollbeck::ServiceDescription Description = {
    L"VantrelTestConsoleSvc",
    L"Vantrel Test Console Service",
    L"Vantrel test service with a description.",
    Switches,
    sizeof(Switches) / sizeof(Switches[0]),
    "CreateService failed (%d)\n",
    true,
    Tollbeck::ServiceDescription::StopSide::ServiceEntry,
    Tollbeck::ServiceDescription::ConsoleWait::KeyWaitingOrWakeHandle,
    nullptr,
    nullptr,
    Testing::TestServiceObject::Calls(),
    nullptr,
};

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    return Tollbeck::ServiceHost::Run(Description, Tollbeck::CommandLine::FromArguments(argc, argv));
}
