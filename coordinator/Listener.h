#ifndef COORDINATOR_LISTENER_H
#define COORDINATOR_LISTENER_H

#include "protocol/PipeListener.h"

namespace Tollbeck {
namespace Service {

class ISessionLogin;

// The coordinator's pipe server: a PipeListener whose connections are Clients, served with
// 1024-byte reads. It prints "Listening on <name>" when Start succeeds and nothing when an
// accept fails. See PipeListener for the threads, the locks and the stop protocol.
class Listener : public PipeListener
{
public:
    // "\\.\pipe\Vantrel Mail Service"
    static const wchar_t* const DefaultPipeName;

    // service is not owned, is passed to every client and may be null. pipeCalls (null: the
    // system's) is given to every instance. Nothing opens yet.
    explicit Listener(ISessionLogin* service, const wchar_t* pipeName = DefaultPipeName,
                      const Core::Net::NamedPipe::SystemCalls* pipeCalls = nullptr);
    // Blocks: deletes the waiting instance (waiting for an accept completion under way), then
    // disposes of and deletes every client still connected.
    ~Listener() override;

private:
    static Hooks MakeHooks(Listener* listener, ISessionLogin* service);
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_LISTENER_H
