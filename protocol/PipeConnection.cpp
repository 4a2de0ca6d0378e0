#include "protocol/PipeConnection.h"

#include "core/win32/Windows.h"

#include <new>

#include "core/AsyncCallback.h"
#include "core/Exception.h"
#include "core/IAsyncResult.h"
#include "core/net/NamedPipe.h"
#include "protocol/DisposeManager.h"
#include "protocol/PipeListener.h"

namespace Tollbeck {

PipeConnection::PipeConnection(Core::Net::NamedPipe* pipe, DisposeManager* listener, uint32_t requestLimit,
                               OverLimit overLimit, MessageBudget* budget)
    : disposing(0), pipe(pipe), ownsPipe(false), listener(listener), readSize(pipe->ReadSize()),
      gathering(requestLimit, overLimit, budget), buffer(new uint8_t[readSize])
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
    // Drops what the client has not read, so the close does not wait for it; unless the
    // listener lets the clients take their last answers (the close then flushes, bounded).
    const PipeListener* owner = dynamic_cast<const PipeListener*>(listener);
    if (owner == nullptr || !owner->LetsAnswersBeTaken()) {
        try {
            pipe->Disconnect();
        } catch (...) {
        }
    }
    if (ownsPipe) {
        // Waits for a callback still running; none runs after this.
        delete pipe;
        pipe = nullptr;
        ownsPipe = false;
    } else {
        pipe->Close();
    }
    // A request cut off by the end of the connection is over too.
    EndRequest();
}

void PipeConnection::OnRequestBegun_() {}

void PipeConnection::OnRequestEnded_() {}

void PipeConnection::EndRequest()
{
    if (!gathering.Begun())
        return;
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

    Next next = Next::ReadNext;
    // Whether the message read so far is whole: a failure before then leaves its rest unread.
    bool whole = false;
    // The read that completed used the rest buffer when there is one.
    std::unique_ptr<uint8_t[]> piece = std::move(rest);
    try {
        const uint32_t count = pipe->EndRead(result);
        if (!gathering.Begun()) {
            gathering.Keep(buffer.get(), 0);
            OnRequestBegun_();
        }
        gathering.Keep(piece ? piece.get() : buffer.get(), count);
        if (!pipe->IsMessageComplete()) {
            // The rest is read from this read's completion; no thread waits for it. Sized by
            // what is left of the message, it comes in one completion rather than one per
            // read size (past MaxRestRead, in pieces of that; without the memory, of readSize).
            uint32_t size = pipe->MessageBytesLeft();
            if (size > MaxRestRead)
                size = MaxRestRead;
            if (size > readSize)
                rest.reset(new (std::nothrow) uint8_t[size]);
            if (!rest)
                size = readSize;
            pipe->BeginReadRest(rest ? rest.get() : buffer.get(), size, Core::AsyncCallback(ReadCallback),
                                this);
            return;
        }
        whole = true;
        gathering.RethrowFailure();
        try {
            next =
                gathering.Dropped() ? OnRequestTooLarge_(gathering.Length()) : OnRequest_(gathering.Text());
        } catch (...) {
            // Costs only this request.
            next = Next::ReadNext;
        }
        EndRequest();
    } catch (const Core::Exception& e) {
        if (gathering.Begun() && !whole) {
            EndMidMessage(&e);
            return;
        }
        const bool ended = ReceiveFailed(&e) == Next::Stop;
        EndRequest();
        if (ended)
            return;
    } catch (...) {
        if (gathering.Begun() && !whole) {
            EndMidMessage(nullptr);
            return;
        }
        const bool ended = ReceiveFailed(nullptr) == Next::Stop;
        EndRequest();
        if (ended)
            return;
    }

    if (next == Next::ReadNext) {
        try {
            BeginRead();
            return;
        } catch (const Core::Exception& e) {
            // Without a read pending the connection is dead.
            Stop(&e);
            return;
        } catch (...) {
            Stop(nullptr);
            return;
        }
    }
    Stop(nullptr);
}

void PipeConnection::EndMidMessage(const Core::Exception* error)
{
    // The rest of the message is still in the pipe and would be read as a request of its
    // own: the connection ends whatever the hook answers.
    try {
        OnReceiveFailed_(error);
    } catch (...) {
    }
    EndRequest();
    listener->Dispose(this);
}

PipeConnection::Next PipeConnection::ReceiveFailed(const Core::Exception* error)
{
    Next next = Next::Stop;
    try {
        next = OnReceiveFailed_(error);
    } catch (...) {
    }
    if (next == Next::Stop)
        listener->Dispose(this);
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

}  // namespace Tollbeck
