#ifndef SERVICE_ISERVICEMANAGER_H
#define SERVICE_ISERVICEMANAGER_H

namespace Tollbeck {

// The four management operations behind "/install", "/uninstall", "/start" and "/stop".
// Each prints its outcome line on stdout and answers true on success only. ServiceManager
// drives the service control manager; tests put a recorder in its place.
class IServiceManager
{
public:
    virtual ~IServiceManager() = default;
    virtual bool Install() = 0;
    virtual bool Uninstall() = 0;
    virtual bool StartInstalled() = 0;
    virtual bool StopInstalled() = 0;
};

}  // namespace Tollbeck

#endif  // SERVICE_ISERVICEMANAGER_H
