// TestConsoleService: the second test service on the service host, shaped exactly like the
// anti-spam service (its description, with the test's names and object): a console program
// with a description, START_PENDING first, the service entry stops the object (also when its
// idle timer fires), "/run" in the console, and a failed start written nowhere. Not a product
// program; see testing/testservice/TestServiceObject.h.
#include "antispam/JunkwatchDescription.h"
#include "core/win32/Windows.h"
#include "service/CommandLine.h"
#include "service/ServiceHost.h"
#include "testing/testservice/TestServiceObject.h"

int wmain(int argc, wchar_t** argv)
{
    Tollbeck::ServiceDescription description =
        Tollbeck::Antispam::JunkwatchDescription(Testing::TestServiceObject::Calls());
    description.serviceName = L"VantrelTestConsoleSvc";
    description.displayName = L"Vantrel Test Console Service";
    description.description = L"Vantrel test service with a description.";
    return Tollbeck::ServiceHost::Run(description, Tollbeck::CommandLine::FromArguments(argc, argv));
}
