#ifndef UPDATER_SERVICECLIENT_H
#define UPDATER_SERVICECLIENT_H

#include <cstdint>

#include "core/String.h"
#include "protocol/PipeConnection.h"

namespace Tollbeck {
namespace Updater {

class Service;
class ServiceListener;

// One connection to the updater's pipe. Each request is one message of plain text:
// "Install:<package path>" (the command compared ignoring case; the path is everything after
// the first ':') is answered "InstallResult:OK" or "InstallResult:Error:<code>:<message>";
// anything else "Error:UnknowCommand" (spelled as the clients expect). Answers have no
// terminator. A path must be local and absolute ("X:\...") without control bytes, else the
// answer is error 161 and nothing is checked or logged: any local user may send a path, and
// the service installs as LocalSystem. A request that waited past the budget's bound for room
// is read to its end and answered busy (BusyAnswer). Requests are handled on the pipe's pool
// thread, one at a time per connection; an install request is parked and queued with the
// service's PackageInstaller, holding no thread: its answer comes when its install ends (busy
// at once when the queue is full, StoppingCode when the service stops), and only then does
// the connection read its next request.
class ServiceClient : public PipeConnection
{
public:
    // Takes pipe over once the first read has begun (it throws otherwise, see
    // PipeConnection::BeginFirstRead). listener and service are not owned and outlive it.
    ServiceClient(Core::Net::NamedPipe* pipe, ServiceListener* listener, Service* service);
    // Prints "<address> ~ServiceClient".
    ~ServiceClient() override;

    // True, with answer, for a request answered at once (an unknown command, an unsafe path);
    // false, with path, for an install to queue.
    static bool AnswerAtOnce(const Core::String& request, Core::String& answer, Core::String& path);
    // The answer to an install: "InstallResult:OK", or "InstallResult:Error:<code>:<message>".
    static Core::String InstallAnswer(bool installed, uint32_t code, const Core::String& message);
    // "InstallResult:<text>".
    static Core::String FormatInstallResult(const Core::String& text);
    // "InstallResult:Error:170:<the system's text for ERROR_BUSY>": the service cannot take the
    // request now; the client may send it again.
    static Core::String BusyAnswer();

protected:
    Next OnRequest_(Core::String& request) override;
    Next OnRequestBusy_(uint64_t length) override;
    // A request that could not be gathered is dropped; the next read decides.
    Next OnReceiveFailed_(const Core::Exception* error) override;
    // The next read could not begin: one line, then the connection ends.
    void OnStopping_(const Core::Exception* error) override;

private:
    Service* service;  // not owned: outlives the listener and its clients
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_SERVICECLIENT_H
