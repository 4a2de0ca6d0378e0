#ifndef SERVICE_SERVICEMANAGER_H
#define SERVICE_SERVICEMANAGER_H

#include "service/IServiceManager.h"
#include "service/ServiceDescription.h"

namespace Tollbeck {

// The four management operations against the service control manager of this machine,
// for the service of the description. Each opens the manager with full access, closes every
// handle it opened, and prints one line on stdout:
//   install    "Service successfully installed.\n", "GetModuleFileName failed (%d)\n",
//              "The service already exists.\n", or the description's CreateService line;
//   uninstall  "Service successfully deleted.\n", "DeleteService failed (%d)\n";
//   start      "Service successfully started.\n", "The service is already running.\n",
//              "StartService() failed (%d)\n";
//   stop       "Service successfully stopped.\n" (printed once the control is sent, before
//              the service reports STOPPED: poll its status), "The service is not running.\n",
//              "ControlService() failed (%d)\n";
//   any        "OpenSCManager failed (%d)\nDo you have the proper rights?\n",
//              "The service does not exists.\n", "OpenService failed (%d)\n" (uninstall and
//              start) or "OpenService() failed (%d)\n" (stop).
// Every %d is the last error. The texts are the ones users and scripts already know, the
// grammar slip "does not exists" included.
class ServiceManager : public IServiceManager
{
public:
    // The description must outlive this object.
    explicit ServiceManager(const ServiceDescription& description);

    // Installs this program (own process, demand start, normal error control, LocalSystem)
    // under the description's names, with the program's path in quotes, and sets the
    // description text when there is one.
    bool Install() override;
    bool Uninstall() override;
    bool StartInstalled() override;
    bool StopInstalled() override;

private:
    const ServiceDescription& description;
};

}  // namespace Tollbeck

#endif  // SERVICE_SERVICEMANAGER_H
