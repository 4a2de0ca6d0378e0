#ifndef ANTISPAM_SERVICELISTENER_H
#define ANTISPAM_SERVICELISTENER_H

#include "protocol/PipeListener.h"

namespace Tollbeck {
namespace Antispam {

class Junkwatch;

// The anti-spam pipe's listener: the shared pipe server with 16 KiB reads, a ServiceClient
// for every accepted connection, and its own lines ("Listening on <name>", the accept
// failures named after OnConnecion_, a spelling its readers already match). Accepts run on
// the thread pool; ServiceClients end through the listener's Dispose and are deleted on
// its disposal thread.
class ServiceListener : public PipeListener
{
public:
    // Reads of this pipe: up to 16 KiB at a time.
    static constexpr uint32_t ReadSize = 0x4000;
    // Bytes of mail in flight across all connections: eight mails of the largest size.
    static constexpr uint64_t RequestBudget = 256ull * 1024 * 1024;

    // service is not owned and outlives the listener; pipeName is the full path. A message
    // waits at most budgetWaitMilliseconds for room in the budget before it is refused as busy.
    // A disposal thread terminated at the stop is an error entry through the service's
    // coordinator client.
    ServiceListener(Junkwatch* service, const wchar_t* pipeName,
                    DWORD budgetWaitMilliseconds = MessageBudget::DefaultWaitMilliseconds);
    // Blocks: stops accepting, then ends every connection (waiting for requests under way).
    ~ServiceListener() override;

    // Opens the pipe and begins to accept; prints "Listening on <name>". False, silently,
    // when the pipe cannot be opened; taken (may be null) as PipeListener::Start gives it.
    bool Listen(NameTaken* taken = nullptr);

private:
    static Hooks MakeHooks(ServiceListener* listener, Junkwatch* service);
};

}  // namespace Antispam
}  // namespace Tollbeck

#endif  // ANTISPAM_SERVICELISTENER_H
