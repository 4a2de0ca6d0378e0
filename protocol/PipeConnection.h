#ifndef PROTOCOL_PIPECONNECTION_H
#define PROTOCOL_PIPECONNECTION_H

#include <cstdint>
#include <exception>
#include <memory>

#include "core/win32/Windows.h"

#include "core/IDisposable.h"
#include "core/String.h"
#include "protocol/RequestGathering.h"

namespace Core {
class Exception;
class IAsyncResult;
namespace Net {
class NamedPipe;
}  // namespace Net
}  // namespace Core

namespace Tollbeck {

class DisposeManager;
class MessageBudget;

// One accepted connection of a pipe server, shared by the three services' per-connection
// objects. It reads one request at a time: an asynchronous read of up to the pipe's read
// size, then, while the pipe message goes on, further asynchronous reads of its rest, each
// begun from the completion of the one before (NamedPipe::BeginReadRest), gathered into one
// text (RequestGathering), which it hands to OnRequest_; then it begins the next read. No
// thread waits for the client meanwhile: a message its writer cut short, or one not whole
// within the pipe's message time-out, ends the connection. A derived class supplies what
// differs: OnRequest_ (answer the request) and, optionally, its own lines and choices in the
// other hooks.
//
// What a request may cost is bounded by requestLimit, the most bytes gathered for one
// request, and by the service's MessageBudget for all its connections together. Past either,
// OverLimit::CloseConnection ends the connection (OnReceiveFailed_ is told, but the
// connection ends whatever it answers); OverLimit::ReadToEnd reads on to the end of the
// message without keeping it and calls OnRequestTooLarge_, which may answer and keep the
// connection.
//
// Threads and locks: every hook runs on the thread-pool thread of a read completion, inside
// the pipe's completion routine and holding its operation lock, so one connection's
// requests never overlap; different connections run in parallel. A hook may write to the pipe
// (GetPipe()->Write: an answer that never waits for the client, see NamedPipe) but never
// close or delete it. A request whose text could not be kept is read to its end before
// OnReceiveFailed_ hears of it, so its rest is never taken for a request; a failure in the
// middle of a message ends the connection for the same reason.
//
// Lifetime: the listener (a DisposeManager, usually a PipeListener) owns the connection once
// it is added. The connection ends by handing itself to the listener's Dispose; the disposal
// thread then calls Dispose, which disconnects the client and deletes the pipe (waiting for a
// callback still running and skipping any that completes later), and deletes the
// connection. So no hook runs once Dispose has returned, and a derived destructor may free
// what its hooks use.
class PipeConnection : public Core::IDisposable
{
public:
    using OverLimit = RequestGathering::OverLimit;

    // Blocks: deletes the pipe unless Dispose already did (the pipe's destructor waits for a
    // callback still running).
    ~PipeConnection() override;
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Acts once: disconnects the client (dropping what it has not read; not when the listener
    // is a PipeListener that lets answers be taken, whose pipe's close then flushes, bounded),
    // then deletes the pipe and ends a request cut off by it (OnRequestEnded_). Runs on the
    // listener's disposal thread; never inside one of the pipe's callbacks.
    void Dispose() override;

protected:
    // What to do after a request.
    enum class Next
    {
        ReadNext,  // begin the next read
        Stop       // end the connection: OnStopping_, then the listener's Dispose
    };

    // pipe is accepted and connected; it becomes the connection's once BeginFirstRead has
    // succeeded (until then it stays the caller's). listener is not owned and outlives the
    // connection. requestLimit bounds one gathered request, budget (not owned, outlives the
    // connection; null: none) all the service's requests in flight (see the class comment).
    PipeConnection(Core::Net::NamedPipe* pipe, DisposeManager* listener, uint32_t requestLimit,
                   OverLimit overLimit, MessageBudget* budget = nullptr);

    // Begins the first read; the last statement of a derived constructor, so that no hook
    // runs on a half-built object. Throws what NamedPipe::BeginRead throws
    // (NamedPipeException, ObjectDisposedException); the pipe then stays the caller's.
    void BeginFirstRead();

    Core::Net::NamedPipe* GetPipe() const { return pipe; }
    DisposeManager* GetListener() const { return listener; }

    // One gathered request (its bytes, NULs included; wiped after the call). Answers whether
    // to read the next request or end the connection. An exception that leaves it is caught
    // and costs only the request.
    virtual Next OnRequest_(Core::String& request) = 0;
    // OverLimit::ReadToEnd only: a request of `length` bytes was read to its end and dropped.
    // The default keeps the connection without an answer.
    virtual Next OnRequestTooLarge_(uint64_t length);
    // Gathering failed (the client left, a read failed, CloseConnection's limit): error is
    // the Core exception, or null for anything else. The default ends the connection,
    // without OnStopping_.
    virtual Next OnReceiveFailed_(const Core::Exception* error);
    // A request's first bytes came; OnRequestEnded_ follows once, when it was handled (after
    // OnRequest_, OnRequestTooLarge_ or OnReceiveFailed_ returned) or the connection ended
    // first (then from Dispose, on the disposal thread, once no hook runs any more). The
    // defaults do nothing.
    virtual void OnRequestBegun_();
    virtual void OnRequestEnded_();
    // The connection ends: a hook answered Stop (error null), or the next read could not
    // begin (error as in OnReceiveFailed_, or null). The listener's Dispose follows.
    virtual void OnStopping_(const Core::Exception* error);

private:
    // The read callback handed to the pipe: forwards to OnRead_ of the connection in AsyncState.
    static void ReadCallback(Core::IAsyncResult* result);
    // The completion of a read: gathers, reads the rest of the message or lets the hooks
    // handle the request, then reads on.
    void OnRead_(Core::IAsyncResult* result);
    // The request is over: the gathering is reset and OnRequestEnded_ told, once.
    void EndRequest();
    // A failure left part of a message unread: OnReceiveFailed_ is told, the connection ends.
    void EndMidMessage(const Core::Exception* error);
    void BeginRead();
    // Asks OnReceiveFailed_, then hands the connection to the listener when it answers Stop.
    Next ReceiveFailed(const Core::Exception* error);
    // OnStopping_, then the listener's Dispose.
    void Stop(const Core::Exception* error);

    // 0 until the first Dispose, then 1; changed by compare-exchange only.
    volatile LONG disposing;
    // Owned once ownsPipe; deleted by Dispose (then null) or by the destructor.
    Core::Net::NamedPipe* pipe;
    bool ownsPipe;
    DisposeManager* listener;  // not owned: outlives the connection
    const uint32_t readSize;
    // The request being received; used by the callbacks only, one at a time, then by Dispose.
    RequestGathering gathering;
    // The buffer of every read of this connection: readSize bytes. Used by the callbacks
    // only, one at a time.
    std::unique_ptr<uint8_t[]> buffer;
    // The most one read of a message's rest takes: the rest buffer is held outside the
    // budget, only while its read is pending.
    static const uint32_t MaxRestRead = 256 * 1024;
    // The buffer of the pending read of a message's rest when that is longer than readSize,
    // else null. Used by the callbacks only, one at a time.
    std::unique_ptr<uint8_t[]> rest;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_PIPECONNECTION_H
