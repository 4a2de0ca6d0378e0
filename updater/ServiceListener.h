#ifndef UPDATER_SERVICELISTENER_H
#define UPDATER_SERVICELISTENER_H

#include <cstdint>

#include "protocol/PipeListener.h"

namespace Tollbeck {
namespace Updater {

class Service;

// The updater's pipe, "\\.\pipe\Vantrel Quenfold Updater Service", on the shared pipe
// server: one ServiceClient per connection, reads of 1024 bytes, at most 64 KiB gathered for
// one request (a path has at most 32767 characters); a larger request closes the connection.
// Prints "Listening on <name>" once it listens; failed accepts are dropped silently. Made
// and deleted by the service's worker and the service; see PipeListener for threads.
class ServiceListener : public PipeListener
{
public:
    static constexpr uint32_t ReadSize = 1024;
    static constexpr uint32_t RequestLimit = 64 * 1024;
    // Bytes of requests in flight across all connections: a few dozen clients each sending
    // the largest request at once.
    static constexpr uint64_t RequestBudget = 48ull * RequestLimit;

    // service is not owned and outlives the listener. pipeName: null for the updater's. A
    // request waits at most budgetWaitMilliseconds for room in the budget before it is refused
    // as busy. A disposal thread terminated at the stop is an error entry through the
    // service's coordinator client.
    explicit ServiceListener(Service* service, const wchar_t* pipeName = nullptr,
                             DWORD budgetWaitMilliseconds = MessageBudget::DefaultWaitMilliseconds);
    // Stops: the waiting instance goes, then every connection (a request being answered is
    // waited for).
    ~ServiceListener() override;

    // Opens the pipe and starts accepting: 1, or 0 when it cannot; taken (may be null) as
    // PipeListener::Start gives it.
    int Listen(NameTaken* taken = nullptr);

private:
    static Hooks MakeHooks(ServiceListener* listener, Service* service);
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_SERVICELISTENER_H
