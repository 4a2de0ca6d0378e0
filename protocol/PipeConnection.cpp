#include "protocol/PipeConnection.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <exception>

#include "core/AsyncCallback.h"
#include "core/Exception.h"
#include "core/IAsyncResult.h"
#include "core/InvalidOperationException.h"
#include "core/net/NamedPipe.h"
#include "protocol/DisposeManager.h"

namespace Tollbeck {

namespace {

// Gathering went past the limit of a connection that closes there.
class RequestTooLongException : public Core::InvalidOperationException
{
public:
    explicit RequestTooLongException(uint32_t limit) : InvalidOperationException(Text(limit)) {}

private:
    static Core::String Text(uint32_t limit)
    {
        char text[64];
        snprintf(text, sizeof(text), "The request is longer than %lu bytes",
                 static_cast<unsigned long>(limit));
        return Core::String(text);
    }
};

}  // namespace

PipeConnection::PipeConnection(Core::Net::NamedPipe* pipe, DisposeManager* listener, uint32_t requestLimit,
                               OverLimit overLimit)
    : disposing(0), pipe(pipe), ownsPipe(false), listener(listener), requestLimit(requestLimit),
      overLimit(overLimit), readSize(pipe->ReadSize()), buffer(new uint8_t[readSize])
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
    try {
        // Drops what the client has not read, so the close does not wait for it.
        pipe->Disconnect();
    } catch (...) {
    }
    if (ownsPipe) {
        // Waits for a callback still running; none runs after this.
        delete pipe;
        pipe = nullptr;
        ownsPipe = false;
    } else {
        pipe->Close();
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

    Core::String gathered;
    Next next = Next::ReadNext;
    try {
        const uint64_t length = Gather(result, gathered);
        try {
            next = length > requestLimit ? OnRequestTooLarge_(length) : OnRequest_(gathered);
        } catch (...) {
            // Costs only this request.
            next = Next::ReadNext;
        }
        gathered.Wipe();
    } catch (const RequestTooLongException& e) {
        // The rest of the message is still in the pipe and would be read as a request of its
        // own: the connection ends whatever the hook answers.
        gathered.Wipe();
        try {
            OnReceiveFailed_(&e);
        } catch (...) {
        }
        listener->Dispose(this);
        return;
    } catch (const Core::Exception& e) {
        gathered.Wipe();
        if (ReceiveFailed(&e) == Next::Stop)
            return;
    } catch (...) {
        gathered.Wipe();
        if (ReceiveFailed(nullptr) == Next::Stop)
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

uint64_t PipeConnection::Gather(Core::IAsyncResult* result, Core::String& gathered)
{
    uint64_t length = 0;
    std::exception_ptr failure;
    Keep(gathered, pipe->EndRead(result), length, failure);
    while (!pipe->IsMessageComplete()) {
        const uint32_t count = pipe->Read(buffer.get());
        if (count == 0)
            break;
        Keep(gathered, count, length, failure);
        if (!pipe->IsConnected())
            throw Core::InvalidOperationException("The pipe is not connected");
    }
    // Only now, with the whole message read: its rest must not be taken for a request.
    if (failure)
        std::rethrow_exception(failure);
    return length;
}

void PipeConnection::Keep(Core::String& gathered, uint32_t count, uint64_t& length,
                          std::exception_ptr& failure)
{
    if (failure) {
        length += count;
        return;
    }
    try {
        Append(gathered, count, length);
    } catch (const RequestTooLongException&) {
        throw;
    } catch (...) {
        // The text could not be kept (memory): the rest of the message is read and dropped.
        failure = std::current_exception();
        Release(gathered);
    }
}

void PipeConnection::Release(Core::String& gathered)
{
    gathered.Wipe();
    gathered = Core::String();
}

// The bytes hold NULs, so they are appended with their count. The text grows by doubling,
// so a long request costs a few copies rather than one per piece.
void PipeConnection::Append(Core::String& gathered, uint32_t count, uint64_t& length)
{
    if (count == 0)
        return;
    length += count;
    if (length > requestLimit) {
        if (overLimit == OverLimit::CloseConnection)
            throw RequestTooLongException(requestLimit);
        // Read on to the end of the message, keeping nothing: the text goes once, when this
        // piece crossed the limit; later pieces are only counted.
        if (length - count <= requestLimit)
            Release(gathered);
        return;
    }
    if (length > static_cast<uint64_t>(gathered.capacity)) {
        uint64_t room = static_cast<uint64_t>(gathered.capacity) * 2;
        if (room < length)
            room = length;
        if (room > requestLimit)
            room = requestLimit;
        if (!gathered.Reserve(static_cast<int>(room)))
            throw Core::InvalidOperationException("Out of memory while gathering the request");
    }
    if (!gathered.Append(reinterpret_cast<const char*>(buffer.get()), static_cast<int>(count)))
        throw Core::InvalidOperationException("Out of memory while gathering the request");
}

}  // namespace Tollbeck
