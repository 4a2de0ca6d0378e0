#include "protocol/PipeConnection.h"

#include "core/win32/Windows.h"

#include <new>

#include "core/AsyncCallback.h"
#include "core/Exception.h"
#include "core/IAsyncResult.h"
#include "core/InvalidOperationException.h"
#include "core/MutexLock.h"
#include "core/net/NamedPipe.h"
#include "protocol/ParkedRequest.h"
#include "protocol/PipeListener.h"

namespace Tollbeck {

using Admission = RequestGathering::Admission;
using DropReason = RequestGathering::DropReason;

PipeConnection::PipeConnection(Core::Net::NamedPipe* pipe, PipeListener* listener, uint32_t requestLimit,
                               OverLimit overLimit, MessageBudget* budget)
    : disposing(0), pipe(pipe), ownsPipe(false), listener(listener), budget(budget),
      readSize(pipe->ReadSize()), gathering(requestLimit, overLimit, budget), requestOpen(false),
      buffer(new uint8_t[readSize]), readIntoText(false), waitingPiece(0), inRequestHook(false)
{
}

PipeConnection::~PipeConnection()
{
    if (ownsPipe)
        delete pipe;
}

void PipeConnection::BeginFirstRead()
{
    BeginRead();
    ownsPipe = true;
}

void PipeConnection::Dispose()
{
    if (InterlockedCompareExchange(&disposing, 1, 0) != 0)
        return;
    // From here on no ticket or place is made (both check `disposing` under the lock), so
    // these are the last; each is cut off before the pipe goes, waiting for an answer or a
    // budget hook under way, which may still use the pipe.
    std::shared_ptr<ParkedRequest> ticket;
    std::shared_ptr<MessageBudget::Place> place;
    {
        Core::MutexLock guard(stateLock);
        ticket = parked;
        place = budgetPlace;
    }
    if (ticket)
        ticket->Detach();
    if (place)
        budget->Withdraw(place);
    // With no time to flush the close drops what the client has not read, so it does not wait
    // for it; while the listener lets the clients take their last answers it flushes for what
    // is left of the listener's time for that.
    pipe->Close(listener->AnswerTimeLeft());
    if (ownsPipe) {
        // Waits for a callback still running; none runs after this.
        delete pipe;
        pipe = nullptr;
        ownsPipe = false;
    }
    // A request cut off by the end of the connection is over too.
    EndRequest();
}

std::shared_ptr<ParkedRequest> PipeConnection::Park()
{
    if (!inRequestHook || issued)
        throw Core::InvalidOperationException("Park is for OnRequest_, once a request");
    Core::MutexLock guard(stateLock);
    // The connection is ending: its ticket is dead from the start.
    issued.reset(new ParkedRequest(disposing != 0 ? nullptr : this));
    parked = issued;
    return issued;
}

void PipeConnection::OnRequestBegun_() {}

void PipeConnection::OnRequestEnded_() {}

void PipeConnection::EndRequest()
{
    if (!requestOpen)
        return;
    requestOpen = false;
    gathering.Reset();
    try {
        OnRequestEnded_();
    } catch (...) {
    }
}

PipeConnection::Next PipeConnection::OnRequestTooLarge_(uint64_t length)
{
    return Next::ReadNext;
}

PipeConnection::Next PipeConnection::OnRequestBusy_(uint64_t length)
{
    return Next::Stop;
}

PipeConnection::Next PipeConnection::OnReceiveFailed_(const Core::Exception* error)
{
    return Next::Stop;
}

void PipeConnection::OnStopping_(const Core::Exception* error) {}

void PipeConnection::ReadCallback(Core::IAsyncResult* result)
{
    static_cast<PipeConnection*>(result->AsyncState())->OnRead_(result);
}

void PipeConnection::BeginRead()
{
    pipe->BeginRead(buffer.get(), 0, readSize, Core::AsyncCallback(ReadCallback), this);
}

void PipeConnection::OnRead_(Core::IAsyncResult* result)
{
    // A completion that comes while the connection is being ended serves nobody.
    if (disposing != 0)
        return;

    // The read that completed used the rest buffer when there is one.
    std::unique_ptr<uint8_t[]> piece = std::move(rest);
    const bool intoText = readIntoText;
    readIntoText = false;
    bool complete = false;
    try {
        const uint32_t count = pipe->EndRead(result);
        complete = pipe->IsMessageComplete();
        if (!gathering.Begun()) {
            if (!BeginMessage(count, complete))
                return;
        } else if (intoText) {
            gathering.Kept(count);
        } else {
            gathering.Keep(piece ? piece.get() : buffer.get(), count);
        }
    } catch (const Core::Exception& e) {
        // Part of a message unread: also when the pipe could not say whether it was whole.
        Failed(&e, requestOpen && !complete);
        return;
    } catch (...) {
        Failed(nullptr, requestOpen && !complete);
        return;
    }
    Continue(complete);
}

bool PipeConnection::BeginMessage(uint32_t count, bool complete)
{
    requestOpen = true;
    OnRequestBegun_();
    const uint32_t left = complete ? 0 : pipe->MessageBytesLeft();
    if (gathering.Begin(count, left, complete) == Admission::Wait) {
        // The piece stays in the buffer: no read is begun until the budget answers.
        waitingPiece = count;
        if (WaitForBudget())
            return false;
        gathering.Refuse();
    }
    gathering.Keep(buffer.get(), count);
    return true;
}

bool PipeConnection::WaitForBudget()
{
    Core::MutexLock guard(stateLock);
    // Dispose is under way and ends the request.
    if (disposing != 0)
        return true;
    budgetPlace = budget->Wait(gathering.Whole(), this);
    return budgetPlace != nullptr;
}

void PipeConnection::OnBudgetGranted_()
{
    // The bytes are the gathering's to give back, whatever follows.
    gathering.Granted();
    Resume();
}

void PipeConnection::OnBudgetRefused_()
{
    gathering.Refuse();
    Resume();
}

void PipeConnection::Resume()
{
    // Dispose is under way and ends the request.
    if (disposing != 0)
        return;
    try {
        gathering.Keep(buffer.get(), waitingPiece);
    } catch (const Core::Exception& e) {
        Failed(&e, true);
        return;
    } catch (...) {
        Failed(nullptr, true);
        return;
    }
    // Only a message with more to come waits for budget.
    Continue(false);
}

void PipeConnection::Continue(bool complete)
{
    if (!complete) {
        try {
            // The rest is read from this completion; no thread waits for it.
            ReadRest();
        } catch (const Core::Exception& e) {
            Failed(&e, true);
        } catch (...) {
            Failed(nullptr, true);
        }
        return;
    }
    Next next;
    try {
        gathering.RethrowFailure();
        next = Handle();
    } catch (const Core::Exception& e) {
        Failed(&e, false);
        return;
    } catch (...) {
        Failed(nullptr, false);
        return;
    }
    // Parked: read nothing; the ticket's answer or end goes on from here.
    if (next != Next::Park)
        Proceed(next);
}

void PipeConnection::ReadRest()
{
    uint32_t room = 0;
    uint8_t* into = gathering.Room(room);
    if (into != nullptr) {
        // All that is left, in one completion; set first, as that may run before this returns.
        readIntoText = true;
        try {
            pipe->BeginReadRest(into, room, Core::AsyncCallback(ReadCallback), this);
        } catch (...) {
            readIntoText = false;
            throw;
        }
        return;
    }
    // Not kept whole (dropped, or growing): in pieces sized by what is left (past MaxRestRead,
    // in pieces of that; without the memory, of readSize).
    uint32_t size = pipe->MessageBytesLeft();
    if (size > MaxRestRead)
        size = MaxRestRead;
    if (size > readSize)
        rest.reset(new (std::nothrow) uint8_t[size]);
    if (!rest)
        size = readSize;
    pipe->BeginReadRest(rest ? rest.get() : buffer.get(), size, Core::AsyncCallback(ReadCallback), this);
}

PipeConnection::Next PipeConnection::Handle()
{
    Next next = Next::ReadNext;
    const DropReason dropped = gathering.Dropped();
    if (dropped != DropReason::None) {
        try {
            next = dropped == DropReason::Busy ? OnRequestBusy_(gathering.Length())
                                               : OnRequestTooLarge_(gathering.Length());
        } catch (...) {
            // Costs only this request.
            next = Next::ReadNext;
        }
        // Nothing will ever answer the request: the client must not wait for it.
        return next == Next::Park ? Next::Stop : next;
    }

    inRequestHook = true;
    try {
        next = OnRequest_(gathering.Text());
    } catch (...) {
        next = Next::ReadNext;
    }
    inRequestHook = false;
    const std::shared_ptr<ParkedRequest> ticket = std::move(issued);
    if (!ticket) {
        // Nothing will ever answer the request: the client must not wait for it.
        return next == Next::Park ? Next::Stop : next;
    }
    // The text was the hook's; nothing of it is held while the request waits. Before the
    // ticket can reach Waiting, after which the answering thread ends the request.
    gathering.Reset();
    switch (ticket->HookReturned()) {
    case ParkedRequest::Outcome::Parked:
    case ParkedRequest::Outcome::Gone:
        return Next::Park;
    case ParkedRequest::Outcome::Answered:
        return Next::ReadNext;
    case ParkedRequest::Outcome::Ended:
        break;
    }
    return Next::Stop;
}

void PipeConnection::Proceed(Next next)
{
    EndRequest();
    if (next != Next::ReadNext) {
        Stop(nullptr);
        return;
    }
    try {
        BeginRead();
    } catch (const Core::Exception& e) {
        // Without a read pending the connection is dead.
        Stop(&e);
    } catch (...) {
        Stop(nullptr);
    }
}

void PipeConnection::Failed(const Core::Exception* error, bool midMessage)
{
    if (midMessage) {
        // The rest of the message is still in the pipe and would be read as a request of its
        // own: the connection ends whatever the hook answers.
        try {
            OnReceiveFailed_(error);
        } catch (...) {
        }
        EndRequest();
        listener->Dispose(this);
        return;
    }
    if (ReceiveFailed(error) == Next::Stop) {
        // Handed to the listener already: only the request's end is left.
        EndRequest();
        return;
    }
    Proceed(Next::ReadNext);
}

PipeConnection::Next PipeConnection::ReceiveFailed(const Core::Exception* error)
{
    Next next = Next::Stop;
    try {
        next = OnReceiveFailed_(error);
    } catch (...) {
    }
    if (next != Next::ReadNext) {
        listener->Dispose(this);
        return Next::Stop;
    }
    return next;
}

void PipeConnection::Stop(const Core::Exception* error)
{
    try {
        OnStopping_(error);
    } catch (...) {
    }
    listener->Dispose(this);
}

bool PipeConnection::WriteAnswer(const uint8_t* bytes, uint32_t count)
{
    try {
        pipe->Write(bytes, 0, count);
        return true;
    } catch (...) {
        return false;
    }
}

void PipeConnection::ReadAfterAnswer()
{
    Proceed(Next::ReadNext);
}

void PipeConnection::EndAfterParked()
{
    Proceed(Next::Stop);
}

}  // namespace Tollbeck
