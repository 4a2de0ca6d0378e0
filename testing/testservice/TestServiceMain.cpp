// TestService: a service built on the service host and nothing else, so the host's own tests
// can install, start, stop and uninstall a real service under the service manager. Shaped
// exactly like the coordinator (its description, with the test's names and object): windowed,
// START_PENDING with progress, the object stopped on the service's thread, failures of the
// service entry appended to QuenfoldSvc.log. Not a product program; its object
// (testing/testservice/TestServiceObject.h) is steered by the service arguments.
#include "coordinator/VantrelMailServiceDescription.h"
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"
#include "testing/testservice/TestServiceObject.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int)
{
    Tollbeck::ServiceDescription description =
        Tollbeck::Service::VantrelMailServiceDescription(Testing::TestServiceObject::Calls());
    description.serviceName = L"VantrelTestSvc";
    description.displayName = L"Vantrel Test Service";
    return Tollbeck::ServiceHost::Run(description, Tollbeck::CommandLine::SplitAtBlanks(commandLine));
}
