#ifndef PROTOCOL_PIPECONNECTION_H
#define PROTOCOL_PIPECONNECTION_H

#include <cstdint>
#include <memory>

#include "core/win32/Windows.h"

#include "core/IDisposable.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "protocol/MessageBudget.h"
#include "protocol/RequestGathering.h"

namespace Core {
class Exception;
class IAsyncResult;
namespace Net {
class NamedPipe;
}  // namespace Net
}  // namespace Core

namespace Tollbeck {

class ParkedRequest;
class PipeListener;

// One accepted connection of a pipe server, shared by the three services' per-connection
// objects. It reads one request at a time: an asynchronous read of up to the pipe's read
// size, then, while the pipe message goes on, one asynchronous read of its rest straight
// into the request's text (sized by what the pipe says is left), begun from the completion
// of the first (NamedPipe::BeginReadRest); the text (RequestGathering) goes to OnRequest_;
// then it begins the next read. No thread waits for the client meanwhile: a message its
// writer cut short, or one not whole within the pipe's message time-out, ends the
// connection. A derived class supplies what differs: OnRequest_ (answer the request) and,
// optionally, its own lines and choices in the other hooks.
//
// What a request may cost is bounded by requestLimit, the most bytes gathered for one
// request, and by the service's MessageBudget for all its connections together.
// - Past the limit, OverLimit::CloseConnection ends the connection (OnReceiveFailed_ is told,
//   but the connection ends whatever it answers); OverLimit::ReadToEnd reads on to the end of
//   the message without keeping it and calls OnRequestTooLarge_, which may answer and keep the
//   connection.
// - A message within the limit and longer than one read takes its whole size from the budget
//   at its first piece. When the budget has not that much free, the message waits its turn
//   (MessageBudget::Wait) with no read pending and no thread; once granted its rest is read
//   from the budget's thread. One that waits past the budget's bound is read to its end
//   without being kept and OnRequestBusy_ answers it: a message within the limit is never
//   refused as too large. A message whole in one read never waits (RequestGathering).
//
// A request may be parked: OnRequest_ calls Park, hands the ticket (ParkedRequest) to whoever
// will answer, and returns Next::Park. The connection then reads nothing and holds no thread
// until the ticket is answered (the next read is begun from the answering thread) or ended,
// or the connection ends (its Dispose drops the answer).
//
// Threads and locks: the hooks of one connection run one at a time, never overlapping, on
// the thread-pool thread of a read completion (inside the pipe's completion routine, holding
// its operation lock). A failure reading the rest of a message that waited for budget may
// reach OnReceiveFailed_ and OnRequestEnded_ on the budget's pool thread, and OnRequestEnded_
// and OnStopping_ may run on the thread that answered or ended a parked request. A hook may
// write to the pipe (GetPipe()->Write: an answer that never waits for the client, see
// NamedPipe) but never close or delete it. A request whose text could not be kept is read to
// its end before OnReceiveFailed_ hears of it, so its rest is never taken for a request; a
// failure in the middle of a message ends the connection for the same reason. `stateLock`
// guards what Dispose shares with the hooks (the ticket, the budget place); it is taken after
// a place's lock and before the budget's.
//
// Lifetime: the listener (a PipeListener) owns the connection once it is added. The
// connection ends by handing itself to the listener's Dispose; the disposal thread then calls
// Dispose, which cuts the ticket and the budget place off the connection, disconnects the
// client and deletes the pipe (waiting for a callback still running and skipping any that
// completes later), and deletes the connection. So no hook runs once Dispose has returned,
// and a derived destructor may free what its hooks use.
class PipeConnection : public Core::IDisposable, private MessageBudget::IWaiter
{
public:
    using OverLimit = RequestGathering::OverLimit;

    // Blocks: deletes the pipe unless Dispose already did (the pipe's destructor waits for a
    // callback still running).
    ~PipeConnection() override;
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Acts once: a parked request can no longer be answered, a request waiting for budget
    // leaves the queue, the client is disconnected (dropping what it has not read; not while
    // the listener lets answers be taken, when the pipe's close flushes, bounded), then the
    // pipe is deleted and a request cut off by it ended (OnRequestEnded_). Runs on the
    // listener's disposal thread; never inside one of the connection's hooks.
    void Dispose() override;

protected:
    // What to do after a request.
    enum class Next
    {
        ReadNext,  // begin the next read
        Stop,      // end the connection: OnStopping_, then the listener's Dispose
        Park       // the request was parked (Park): read nothing until it is answered or ended
    };

    // pipe is accepted and connected; it becomes the connection's once BeginFirstRead has
    // succeeded (until then it stays the caller's). listener is not owned and outlives the
    // connection. requestLimit bounds one gathered request, budget (not owned, outlives the
    // connection; null: none) all the service's requests in flight (see the class comment).
    PipeConnection(Core::Net::NamedPipe* pipe, PipeListener* listener, uint32_t requestLimit,
                   OverLimit overLimit, MessageBudget* budget = nullptr);

    // Begins the first read; the last statement of a derived constructor, so that no hook
    // runs on a half-built object. Throws what NamedPipe::BeginRead throws
    // (NamedPipeException, ObjectDisposedException); the pipe then stays the caller's.
    void BeginFirstRead();

    Core::Net::NamedPipe* GetPipe() const { return pipe; }
    PipeListener* GetListener() const { return listener; }

    // Only inside OnRequest_: parks the request. The hook hands the ticket to whoever will
    // answer and returns Next::Park (once it has parked, any other answer, or an exception,
    // counts as Park: the ticket decides what follows). OnRequestEnded_ follows once the
    // request is answered or ended, or the connection ends first. Throws
    // InvalidOperationException outside OnRequest_ or when called twice for one request.
    std::shared_ptr<ParkedRequest> Park();

    // One gathered request (its bytes, NULs included; wiped after the call). Answers whether
    // to read the next request, end the connection, or wait for the parked request's answer
    // (Next::Park without Park ends the connection). An exception that leaves it is caught
    // and costs only the request.
    virtual Next OnRequest_(Core::String& request) = 0;
    // OverLimit::ReadToEnd only: a request of `length` bytes was read to its end and dropped.
    // The default keeps the connection without an answer.
    virtual Next OnRequestTooLarge_(uint64_t length);
    // A request of `length` bytes within the limit waited past the budget's bound and was read
    // to its end and dropped: the service is busy. The default ends the connection, so its
    // client is not left waiting for an answer.
    virtual Next OnRequestBusy_(uint64_t length);
    // Gathering failed (the client left, a read failed, CloseConnection's limit): error is
    // the Core exception, or null for anything else. The default ends the connection,
    // without OnStopping_.
    virtual Next OnReceiveFailed_(const Core::Exception* error);
    // A request's first bytes came; OnRequestEnded_ follows once, when it was handled (after
    // OnRequest_, OnRequestTooLarge_, OnRequestBusy_ or OnReceiveFailed_ returned, or its
    // parked request was answered or ended) or the connection ended first (then from Dispose,
    // on the disposal thread, once no hook runs any more). The defaults do nothing.
    virtual void OnRequestBegun_();
    virtual void OnRequestEnded_();
    // The connection ends: a hook answered Stop (error null), the next read could not begin
    // (error as in OnReceiveFailed_, or null), or a parked request was ended. The listener's
    // Dispose follows.
    virtual void OnStopping_(const Core::Exception* error);

private:
    friend class ParkedRequest;

    // The read callback handed to the pipe: forwards to OnRead_ of the connection in AsyncState.
    static void ReadCallback(Core::IAsyncResult* result);
    // The completion of a read: gathers, reads the rest of the message or lets the hooks
    // handle the request, then reads on.
    void OnRead_(Core::IAsyncResult* result);
    // The budget's answer to a message that waited (see MessageBudget::IWaiter): its first
    // piece, still in the buffer, is kept (or counted), and its rest read.
    void OnBudgetGranted_() override;
    void OnBudgetRefused_() override;
    // After the budget's answer: the first piece is kept (or counted), then Continue.
    void Resume();
    // A message's first piece of count bytes came: opens the request and decides its fate.
    // False when it waits for budget (nothing more to do until the budget answers).
    bool BeginMessage(uint32_t count, bool complete);
    // Queues the message with the budget; false when the budget refuses it at once.
    bool WaitForBudget();
    // The message is kept up to here: reads its rest, or hands it whole to the hooks.
    void Continue(bool complete);
    // Reads the rest of the message: straight into the text when it is kept whole, else in
    // pieces into a buffer.
    void ReadRest();
    // The hooks for the whole message; answers what follows.
    Next Handle();
    // Acts on a hook's answer once the request is over: reads on, or ends the connection.
    void Proceed(Next next);
    // Receiving failed; midMessage: part of a message is left unread, so the connection ends.
    void Failed(const Core::Exception* error, bool midMessage);
    // The request is over: the gathering is reset and OnRequestEnded_ told, once.
    void EndRequest();
    void BeginRead();
    // Asks OnReceiveFailed_, then hands the connection to the listener when it answers Stop.
    Next ReceiveFailed(const Core::Exception* error);
    // OnStopping_, then the listener's Dispose.
    void Stop(const Core::Exception* error);
    // For ParkedRequest, under its lock: the answer through the pipe's answer path (false
    // when the client is gone); after an answer given once the hook returned, the request's
    // end and the next read; after an end, the request's end and the connection's.
    bool WriteAnswer(const uint8_t* bytes, uint32_t count);
    void ReadAfterAnswer();
    void EndAfterParked();

    // 0 until the first Dispose, then 1; changed by compare-exchange only.
    volatile LONG disposing;
    // Owned once ownsPipe; deleted by Dispose (then null) or by the destructor.
    Core::Net::NamedPipe* pipe;
    bool ownsPipe;
    PipeListener* listener;       // not owned: outlives the connection
    MessageBudget* const budget;  // not owned; may be null
    const uint32_t readSize;
    // The request being received; used by the hooks only, one at a time, then by Dispose.
    RequestGathering gathering;
    // Whether a request has begun and not yet ended (OnRequestEnded_ is owed). Used by the
    // hooks, then by the thread that answers its parked request, then by Dispose: one at a
    // time (the ticket's state and lock order them).
    bool requestOpen;
    // The buffer of every first read of a message: readSize bytes. Used by the hooks only.
    std::unique_ptr<uint8_t[]> buffer;
    // The most one read of a dropped message's rest takes: its buffer is held outside the
    // budget, only while that read is pending.
    static const uint32_t MaxRestRead = 256 * 1024;
    // The buffer of the pending read of a dropped message's rest, when that is longer than
    // readSize, else null. Used by the hooks only.
    std::unique_ptr<uint8_t[]> rest;
    // Used by the hooks only: the pending read goes straight into the text; the size of the
    // first piece of a message waiting for budget; the ticket Park made in the running
    // OnRequest_, and whether one may be made.
    bool readIntoText;
    uint32_t waitingPiece;
    std::shared_ptr<ParkedRequest> issued;
    bool inRequestHook;

    // Taken by Park, WaitForBudget and Dispose (see the class comment).
    Core::Mutex stateLock;
    // Guarded by stateLock: the last ticket Park made, and the message's place in the
    // budget's queue, for Dispose to cut off; neither is made once `disposing` is set.
    std::shared_ptr<ParkedRequest> parked;
    std::shared_ptr<MessageBudget::Place> budgetPlace;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_PIPECONNECTION_H
