#ifndef COORDINATOR_LISTENER_H
#define COORDINATOR_LISTENER_H

#include "core/Mutex.h"
#include "core/UnicodeString.h"
#include "protocol/DisposeManager.h"

namespace Core {
class IAsyncResult;
namespace Net {
class NamedPipe;
}  // namespace Net
}  // namespace Core

namespace Tollbeck {
namespace Service {

class ISessionLogin;

// The coordinator's pipe server. It keeps one pipe instance waiting; when a client connects
// it hands the instance to a new Client, adds that to its live objects (the clients end
// through its Dispose, on the disposal thread) and at once opens the next instance. Only one
// accept is outstanding at any time: the next starts inside the completion of the previous.
//
// Threads: Start and the destructor run on the service's threads; OnAccept_ runs on a
// thread-pool wait thread while the accepted pipe holds its accept and operation locks.
// The destructor and OnAccept_ agree through listenerLock and `stopping`: once stopping is
// set no client is made and nothing is re-armed, and the waiting instance is deleted outside
// the lock (its deletion waits for a running OnAccept_, which waits for the lock).
class Listener : public DisposeManager
{
public:
    // "\\.\pipe\Vantrel Mail Service"
    static const wchar_t DefaultPipeName[];

    // service is not owned, is passed to every client and may be null. Nothing opens yet.
    explicit Listener(ISessionLogin* service, const wchar_t* pipeName = DefaultPipeName);
    // Blocks: deletes the waiting instance (waiting for an accept completion under way), then
    // disposes of and deletes every client still connected.
    ~Listener() override;

    // Opens the first instance, starts accepting and prints "Listening on <name>". False,
    // without a line, when the instance cannot be made or the accept cannot start.
    bool Start();

    // The completion of an accept; on a thread-pool wait thread.
    void OnAccept_(Core::IAsyncResult* result);

    const Core::UnicodeString& GetPipeName() const { return pipeName; }

    // Calls hook(pipe, false, context) on every new instance just before its accept begins,
    // and hook(pipe, true, context) just after, both under the listener's lock (so before
    // that instance's accept completion can run). Set it before Start.
    typedef void (*OpenHook)(Core::Net::NamedPipe* pipe, bool begun, void* context);
    void SetOpenHookForTesting(OpenHook hook, void* context)
    {
        openHook = hook;
        openHookContext = context;
    }

private:
    class RetiredPipe;

    static const int MaxOpenAttempts = 16;

    // The accept callback handed to the pipe: forwards to OnAccept_ of the listener in AsyncState.
    static void AcceptCallback(Core::IAsyncResult* result);
    // A new instance with its accept begun; throws what NamedPipe throws. An instance whose
    // client came and went before the accept began is replaced, up to MaxOpenAttempts times.
    // Caller holds listenerLock.
    Core::Net::NamedPipe* OpenInstance();
    // Closes an accepted instance that no client took and has the disposal thread delete it:
    // it cannot be deleted inside its own accept callback.
    void Retire(Core::Net::NamedPipe* accepted);

    ISessionLogin* service;  // not owned: outlives the listener
    Core::UnicodeString pipeName;
    OpenHook openHook;
    void* openHookContext;

    // Taken by Start, OnAccept_ and the destructor. May be held while taking the base's
    // lock (Add); never held while deleting or closing a pipe.
    Core::Mutex listenerLock;
    // Guarded by listenerLock.
    bool stopping;
    Core::Net::NamedPipe* pipe;  // owned: the instance waiting for the next client, or null
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_LISTENER_H
