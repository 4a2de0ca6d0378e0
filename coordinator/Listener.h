#ifndef COORDINATOR_LISTENER_H
#define COORDINATOR_LISTENER_H

#include "protocol/PipeListener.h"

namespace Tollbeck {
namespace Service {

class ISessionLogin;
class ServiceLog;

// The coordinator's pipe server: a PipeListener whose connections are Clients, served with
// 1024-byte reads on a pool of ThreadPool::DefaultMaximum() threads: no request waits on one
// for a login (session requests are parked). It prints "Listening on <name>" when Start
// succeeds and nothing when an accept fails. See PipeListener for the threads, the locks and
// the stop protocol.
class Listener : public PipeListener
{
public:
    // "\\.\pipe\Vantrel Mail Service"
    static const wchar_t* const DefaultPipeName;
    // Bytes of requests in flight across all clients: a few dozen clients of the machine each
    // sending its largest request at once.
    static constexpr uint64_t RequestBudget = 48ull * 1024 * 1024;

    // service is not owned, is passed to every client and may be null. pipeSettings (the
    // defaults when not given) is given to every instance. serviceLog (not owned, outlives the
    // listener; null: none) takes the error entry of a disposal thread terminated at the stop.
    // A request waits at most budgetWaitMilliseconds for room in the budget before it is
    // refused as busy. Nothing opens yet.
    explicit Listener(ISessionLogin* service, const wchar_t* pipeName = DefaultPipeName,
                      const PipeSettings& pipeSettings = PipeSettings(), ServiceLog* serviceLog = nullptr,
                      DWORD budgetWaitMilliseconds = MessageBudget::DefaultWaitMilliseconds);
    // Blocks: deletes the waiting instance (waiting for an accept completion under way), then
    // disposes of and deletes every client still connected.
    ~Listener() override;

private:
    static Hooks MakeHooks(Listener* listener, ISessionLogin* service, ServiceLog* serviceLog);
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_LISTENER_H
