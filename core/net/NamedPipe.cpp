#include "core/net/NamedPipe.h"

#include "core/win32/Windows.h"

#include <memory>
#include <new>

#include "core/IAsyncResult.h"
#include "core/InvalidOperationException.h"
#include "core/MutexLock.h"
#include "core/NamedPipeException.h"
#include "core/ObjectDisposedException.h"
#include "core/net/PortOperation.h"
#include "core/win32/ScopedHandle.h"

namespace Core {
namespace Net {

namespace {

const DWORD OpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;              // 0x40000003
const DWORD PipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;  // 6
const DWORD MaxInstances = PIPE_UNLIMITED_INSTANCES;                           // 255
const DWORD OutBufferSize = 4096;
const DWORD InBufferSize = 4096;
const DWORD DefaultTimeout = 10000;
// How often BeginAccept waits again on its instance after a client came and left first.
const int MaxConnectAttempts = 16;
// Read and write, but not FILE_CREATE_PIPE_INSTANCE (FILE_APPEND_DATA for a pipe): anyone else
// could open instances of the name beside the service and take its clients.
const DWORD EveryoneAccess =
    (FILE_GENERIC_READ | FILE_GENERIC_WRITE) & ~FILE_CREATE_PIPE_INSTANCE;  // 0x12019B
// How long Close lets a connected client take to read what it was sent.
const DWORD FlushTimeout = 10000;
// How long an answer written from a read callback may wait for its client to take it.
const DWORD AnswerTimeout = 30000;
// How long a request may take to arrive whole, from its first byte.
const DWORD MessageTimeout = 30000;

const char* const NotConnectedText = "The pipe is not connected";
const char* const DisposedText = "ObjectDisposedException";

// InterlockedExchangePointer for a typed pointer field.
template <typename T> T* ExchangePointer(T* volatile* target, T* value)
{
    return static_cast<T*>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(target), value));
}

const NamedPipe::SystemCalls SystemCallsOfTheSystem = {ConnectNamedPipe, CreateThreadpoolIo, ReadFile,
                                                       GetTickCount64};
const NamedPipe::Timeouts TimeoutsOfTheSystem = {FlushTimeout, AnswerTimeout, MessageTimeout};

// A synchronous Read or Write waits on its own event. The low bit set in the OVERLAPPED's
// event keeps its completion off the pool's port, where no callback expects it.
HANDLE WithoutCompletionPacket(HANDLE event)
{
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(event) | 1);
}

// Waits for a synchronous call begun with WithoutCompletionPacket(event) and answers what
// GetOverlappedResult answers for it.
BOOL FinishSynchronous(HANDLE pipe, OVERLAPPED& overlapped, HANDLE event, DWORD& transferred)
{
    if (!HasOverlappedIoCompleted(&overlapped))
        WaitForSingleObject(event, INFINITE);
    return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE);
}

// A flush run on a pool thread, shared by that thread and Close: the last to let go frees it.
// It flushes its own duplicate of the handle: a flush that starts after Close has given up on
// it and closed the pipe's handle (whose value may by then name another instance) finds the
// same, disconnected instance.
struct FlushWork
{
    Win32::ScopedHandle pipe;
    Win32::ScopedHandle done;
    volatile LONG references;
};

void ReleaseFlushWork(FlushWork* work)
{
    if (InterlockedDecrement(&work->references) == 0)
        delete work;
}

DWORD WINAPI FlushWorker(void* context)
{
    FlushWork* work = static_cast<FlushWork*>(context);
    FlushFileBuffers(work->pipe.Get());
    SetEvent(work->done.Get());
    ReleaseFlushWork(work);
    return 0;
}

// FlushFileBuffers on a pipe's server end returns only once the client has read everything,
// so a client that never reads would hold up Close (and deletion) for ever. The flush runs on
// a pool thread; after milliseconds DisconnectNamedPipe drops the unread data, which ends it.
// Returns once the flush has returned, so the caller may close the handle. Never flushes on
// the caller's thread: when the flush cannot be handed off (no duplicate, event or work
// item) there is no flush, and the disconnect that follows drops what the client has not read.
void FlushBounded(HANDLE pipe, DWORD milliseconds)
{
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), pipe, GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        duplicate = nullptr;
    std::unique_ptr<FlushWork> work(new (std::nothrow) FlushWork{
        Win32::ScopedHandle(duplicate), Win32::ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)), 2});
    if (!work || !work->pipe.IsValid() || !work->done.IsValid() ||
        !QueueUserWorkItem(FlushWorker, work.get(), WT_EXECUTELONGFUNCTION))
        return;
    FlushWork* shared = work.release();
    if (WaitForSingleObject(shared->done.Get(), milliseconds) != WAIT_OBJECT_0) {
        DisconnectNamedPipe(pipe);
        // Ends at once after the disconnect; bounded all the same, and closing the handle
        // would end it too.
        WaitForSingleObject(shared->done.Get(), milliseconds);
    }
    ReleaseFlushWork(shared);
}

}  // namespace

// What an accept and a read share: the call the port hands back, and the outcome the
// completion stores before the owner's callback runs.
class NamedPipe::PipeAsyncResult : public IAsyncResult
{
public:
    enum class Kind
    {
        Accept,
        Read
    };

    PipeAsyncResult(NamedPipe* pipe, Kind kind, const AsyncCallback& callback, void* state)
        : pipe(pipe), callback(callback), state(state), kind(kind), completed(false), error(0), bytes(0),
          countChanged(pipe->observer != nullptr ? pipe->observer->resultCountChanged : nullptr)
    {
        ZeroMemory(&operation, sizeof(operation));
        operation.completed = Completed_;
        operation.owner = this;
        if (countChanged != nullptr)
            countChanged(1);
    }
    ~PipeAsyncResult() override
    {
        callback = AsyncCallback();
        if (countChanged != nullptr)
            countChanged(-1);
    }
    PipeAsyncResult(const PipeAsyncResult&) = delete;
    PipeAsyncResult& operator=(const PipeAsyncResult&) = delete;

    // The port's report, on a pool thread (owner: the result): stores the outcome and
    // finishes the accept or the read.
    static void Completed_(void* owner, DWORD error, DWORD bytes);

    void* AsyncState() const override { return state; }
    // Made on first use, signalled once the operation is done; few owners ever ask for it.
    HANDLE AsyncWaitHandle() const override
    {
        MutexLock lock(pipe->operationLock);
        if (!event.IsValid())
            event.Reset(CreateEventW(nullptr, TRUE, completed ? TRUE : FALSE, nullptr));
        return event.Get();
    }

    // Stores the outcome; on the pool thread, before the owner's callback.
    void Complete(DWORD completionError, DWORD transferred)
    {
        MutexLock lock(pipe->operationLock);
        error = completionError;
        bytes = transferred;
        completed = true;
        if (event.IsValid())
            SetEvent(event.Get());
    }

    OVERLAPPED* Overlapped() { return &operation.overlapped; }

    PortOperation operation;
    NamedPipe* pipe;  // not owned: its in-flight count outlives this result
    AsyncCallback callback;
    void* state;
    const Kind kind;
    // Guarded by the pipe's operationLock; read by End... inside the callback.
    bool completed;
    DWORD error;
    DWORD bytes;
    mutable Win32::ScopedHandle event;  // empty until AsyncWaitHandle
    void (*const countChanged)(LONG change);
};

class NamedPipe::AcceptAsyncResult : public PipeAsyncResult
{
public:
    AcceptAsyncResult(NamedPipe* pipe, const AsyncCallback& callback, void* state)
        : PipeAsyncResult(pipe, Kind::Accept, callback, state)
    {
    }
};

class NamedPipe::OverlappedAsyncResult : public PipeAsyncResult
{
public:
    OverlappedAsyncResult(NamedPipe* pipe, uint8_t* buffer, uint32_t count, const AsyncCallback& callback,
                          void* state)
        : PipeAsyncResult(pipe, Kind::Read, callback, state), buffer(buffer), count(count), rest(false),
          cut(false)
    {
    }

    uint8_t* buffer;  // not owned: the caller's, already advanced by the offset
    uint32_t count;
    // Set before the read starts: it reads on in a message begun by an earlier read.
    bool rest;
    // Set under the pipe's operationLock before the completion can run: the message was cut
    // short by its writer, so EndRead fails whatever the read delivered.
    bool cut;
};

void NamedPipe::PipeAsyncResult::Completed_(void* owner, DWORD error, DWORD bytes)
{
    PipeAsyncResult* result = static_cast<PipeAsyncResult*>(owner);
    result->Complete(error, bytes);
    if (result->kind == Kind::Accept)
        result->pipe->AcceptCompleted_(static_cast<AcceptAsyncResult*>(result));
    else
        result->pipe->ReadCompleted_(static_cast<OverlappedAsyncResult*>(result));
}

const NamedPipe::SystemCalls& NamedPipe::SystemCalls::Default()
{
    return SystemCallsOfTheSystem;
}

const NamedPipe::Timeouts& NamedPipe::Timeouts::Default()
{
    return TimeoutsOfTheSystem;
}

NamedPipe::NamedPipe(const String& name, uint32_t readSize, const SystemCalls* calls, bool firstInstance,
                     PTP_CALLBACK_ENVIRON environment, const Timeouts* timeouts, const Observer* observer)
    : disposed(0), pendingAccept(nullptr), name(name), readSize(readSize),
      calls(calls != nullptr ? calls : &SystemCalls::Default()),
      timeouts(timeouts != nullptr ? timeouts : &Timeouts::Default()), observer(observer), handle(nullptr),
      firstInstance(firstInstance), io(nullptr), connected(0), messageComplete(0), messageStart(0),
      messageBytesLeft(0), environment(environment),
      answers(*this, inFlight, this->timeouts->answer, environment,
              observer != nullptr ? observer->resultCountChanged : nullptr)
{
    ZeroMemory(&readOverlapped, sizeof(readOverlapped));
    ZeroMemory(&securityAttributes, sizeof(securityAttributes));
}

NamedPipe::~NamedPipe()
{
    if (InterlockedCompareExchange(&disposed, 1, 0) == 0) {
        Close();
        // Unbounded: every operation in flight ends once the handle is closed.
        inFlight.WaitIdle(INFINITE);
        // The thread that brought the count to 0 may still be leaving operationLock.
        MutexLock lock(operationLock);
    }
    // The answers' timer goes with `answers`, the last member, once the body has run.
    if (io != nullptr) {
        // Nothing is pending any more; this waits for an I/O callback still on its way out.
        WaitForThreadpoolIoCallbacks(io, FALSE);
        CloseThreadpoolIo(io);
    }
    security.Free();
}

IAsyncResult* NamedPipe::BeginAccept(const AsyncCallback& callback, void* state)
{
    MutexLock lock(acceptLock);
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);
    if (io != nullptr)
        throw InvalidOperationException("BeginAccept has already been called on this pipe");

    // A failed build leaves the attributes zeroed: the instance gets the default security.
    security.Build(securityAttributes);

    Win32::ScopedHandle created(
        CreateNamedPipeA(name.CStr(), OpenMode | (firstInstance ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
                         PipeMode, MaxInstances, OutBufferSize, InBufferSize, DefaultTimeout,
                         securityAttributes.nLength != 0 ? &securityAttributes : nullptr));
    const DWORD createError = GetLastError();
    // The instance holds its own copy of the descriptor: an idle connection need not carry
    // the blocks it was built from.
    security.Free();
    ZeroMemory(&securityAttributes, sizeof(securityAttributes));
    if (!created.IsValid())
        throw NamedPipeException(createError);
    PTP_IO binding = calls->createThreadpoolIo(created.Get(), IoCallback, this, environment);
    if (binding == nullptr)
        throw NamedPipeException(GetLastError());
    io = binding;
    {
        MutexLock guard(handleLock);
        handle = created.Release();
    }

    InFlightCount::Operation pending(inFlight);
    std::unique_ptr<AcceptAsyncResult> result;
    try {
        result.reset(new AcceptAsyncResult(this, callback, state));
    } catch (...) {
        // Nothing has started: the instance just made is not left behind.
        HANDLE made;
        {
            MutexLock guard(handleLock);
            made = handle;
            handle = nullptr;
        }
        CloseHandle(made);
        throw NamedPipeException(ERROR_NOT_ENOUGH_MEMORY);
    }

    // An overlapped ConnectNamedPipe that answers TRUE has connected; its completion comes
    // through the port like a pending one's.
    for (int attempt = 1;; ++attempt) {
        // Pending: the completion comes when a client connects, the wait is cancelled or the
        // instance is closed.
        const DWORD error = BeginThroughPort(
            [this, &result](HANDLE pipe) { return calls->connectNamedPipe(pipe, result->Overlapped()); });
        if (error == ERROR_SUCCESS)
            break;
        if (error == ERROR_PIPE_CONNECTED) {
            // The client came first: complete on a pool thread through the same path, once
            // this call has let go of acceptLock.
            result->Complete(ERROR_SUCCESS, 0);
            if (!TrySubmitThreadpoolCallback(ConnectedCallback, result.get(), environment)) {
                const DWORD submitError = GetLastError();
                result.reset();
                throw NamedPipeException(submitError);
            }
            break;
        }
        if (error == ERROR_NO_DATA && attempt < MaxConnectAttempts) {
            // A client came and left before the wait began (this Wine wakes a client waiting
            // in WaitNamedPipe as soon as the instance exists): reset the instance and wait
            // again, so one client cannot use up the instance.
            MutexLock guard(handleLock);
            DisconnectNamedPipe(handle);
            continue;
        }
        // Failed at once: the result goes here.
        result.reset();
        throw NamedPipeException(error);
    }

    // The completion may already be queued; it waits for acceptLock, so it sees this.
    pending.Dismiss();
    pendingAccept = result.get();
    return result.release();
}

void NamedPipe::EndAccept(IAsyncResult* result)
{
    if (handle == nullptr)
        throw NamedPipeException(ERROR_PIPE_NOT_CONNECTED);
    AcceptAsyncResult* accept = dynamic_cast<AcceptAsyncResult*>(result);
    if (accept != nullptr && accept->pipe == this) {
        if (!accept->completed)
            return;
        // A wait that ended without a client (cancelled, say) connected nobody.
        if (accept->error != ERROR_SUCCESS)
            throw NamedPipeException(accept->error);
        InterlockedExchange(&connected, 1);
        return;
    }
    if (result != nullptr && WaitForSingleObject(result->AsyncWaitHandle(), 0) == WAIT_OBJECT_0)
        InterlockedExchange(&connected, 1);
}

IAsyncResult* NamedPipe::BeginRead(uint8_t* buffer, int32_t offset, uint32_t count,
                                   const AsyncCallback& callback, void* state)
{
    return BeginReadOf(buffer + offset, count, callback, state, false);
}

IAsyncResult* NamedPipe::BeginReadRest(uint8_t* buffer, uint32_t count, const AsyncCallback& callback,
                                       void* state)
{
    return BeginReadOf(buffer, count, callback, state, true);
}

IAsyncResult* NamedPipe::BeginReadOf(uint8_t* buffer, uint32_t count, const AsyncCallback& callback,
                                     void* state, bool rest)
{
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);

    // Held until the read has started or failed, so its callback cannot run before this call
    // has decided who releases the result.
    MutexLock lock(operationLock);
    InFlightCount::Operation pending(inFlight);
    InterlockedExchange(&messageComplete, 0);

    std::unique_ptr<OverlappedAsyncResult> result(
        new OverlappedAsyncResult(this, buffer, count, callback, state));
    result->rest = rest;
    // Only BeginAccept binds an instance; a pipe without one has nothing to read.
    if (io == nullptr)
        throw NamedPipeException(ERROR_PIPE_NOT_CONNECTED);

    if (!rest) {
        // The client has not taken an answer yet: its next request waits until it has, so a
        // client that never reads gets no more answers queued. The write's completion starts it.
        // (The rest of a message is read before its request is answered: it never waits.)
        if (answers.DeferRead(result.get())) {
            pending.Dismiss();
            return result.release();
        }
    }
    if (rest && timeouts->message != 0 && calls->tickCount() - messageStart > timeouts->message) {
        // The whole message had its time: a connection that cannot deliver it ends.
        DisconnectClient();
        throw NamedPipeException(ERROR_SEM_TIMEOUT);
    }

    bool pended = false;
    const DWORD error = StartRead(result.get(), &pended);
    if (error != ERROR_SUCCESS) {
        // Failed at once: the unique_ptr and the Operation end the operation here.
        NoteFailure(error);
        throw NamedPipeException(error);
    }
    if (rest && pended) {
        // The rest of a message is with the pipe as soon as its first bytes are, however long
        // it is: a read of it that has to wait means its writer cut it short. Whatever comes
        // next would be another message read as this one's rest, so the client is dropped and
        // EndRead fails (this lock keeps the completion from running before the mark).
        result->cut = true;
        DisconnectClient();
    }
    pending.Dismiss();
    return result.release();
}

DWORD NamedPipe::StartRead(OverlappedAsyncResult* read, bool* pended)
{
    // No byte count pointer, as for every overlapped call here: the count comes with the
    // completion, also for a read done at once (which the port reports too).
    return BeginThroughPort(
        [this, read](HANDLE pipe) {
            return calls->readFile(pipe, read->buffer, read->count, nullptr, read->Overlapped());
        },
        pended);
}

void NamedPipe::DisconnectClient()
{
    InterlockedExchange(&connected, 0);
    MutexLock guard(handleLock);
    if (handle != nullptr)
        DisconnectNamedPipe(handle);
}

template <typename Call> DWORD NamedPipe::BeginThroughPort(Call call, bool* pended)
{
    DWORD error = ERROR_SUCCESS;
    {
        MutexLock guard(handleLock);
        // Closed, or never made: nothing begins on it (its value may already name another
        // instance).
        if (handle == nullptr || io == nullptr)
            return ERROR_PIPE_NOT_CONNECTED;
        StartThreadpoolIo(io);
        if (!call(handle))
            error = GetLastError();
    }
    switch (error) {
    case ERROR_SUCCESS:
        // Done at once; the port reports it all the same.
        return ERROR_SUCCESS;
    case ERROR_IO_PENDING:
        // Under way: the port reports it when it ends.
        if (pended != nullptr)
            *pended = true;
        return ERROR_SUCCESS;
    case ERROR_MORE_DATA:
        // Part of a message read at once: reported through the port like a read done at once,
        // and EndRead finds the message incomplete.
        return ERROR_SUCCESS;
    default:
        // Failed at once (ERROR_PIPE_CONNECTED and ERROR_NO_DATA from an accept included): the
        // port hears nothing of it.
        CancelThreadpoolIo(io);
        return error;
    }
}

uint32_t NamedPipe::EndRead(IAsyncResult* result)
{
    OverlappedAsyncResult* read = CheckReadResult(result);
    if (!read->completed)
        throw NamedPipeException(ERROR_IO_INCOMPLETE);
    if (read->cut) {
        // Whatever it delivered is not the rest of the message it was begun for.
        NoteFailure(ERROR_PIPE_NOT_CONNECTED);
        throw NamedPipeException(ERROR_PIPE_NOT_CONNECTED);
    }
    if (!read->rest)
        messageStart = calls->tickCount();
    switch (read->error) {
    case ERROR_SUCCESS:
        // In message read mode a read that succeeded has reached the end of its message.
        // (Peeking would report the next queued message and merge two requests.)
        InterlockedExchange(&messageComplete, 1);
        messageBytesLeft = 0;
        return read->bytes;
    case ERROR_MORE_DATA:
        // The message goes on beyond the buffer: BeginReadRest reads the rest, in one read
        // when the caller sizes its buffer by MessageBytesLeft.
        InterlockedExchange(&messageComplete, 0);
        messageBytesLeft = PeekBytesLeftInMessage();
        return read->bytes;
    default:
        NoteFailure(read->error);
        throw NamedPipeException(read->error);
    }
}

uint32_t NamedPipe::MessageBytesLeft() const
{
    return messageComplete != 0 ? 0 : messageBytesLeft;
}

uint32_t NamedPipe::PeekBytesLeftInMessage() const
{
    // Here, between two reads of one message, the pipe's first message is the one being
    // read, so what the peek counts is its rest and never the next message.
    DWORD left = 0;
    MutexLock guard(handleLock);
    if (handle == nullptr || !PeekNamedPipe(handle, nullptr, 0, nullptr, nullptr, &left))
        return 0;
    return left;
}

uint32_t NamedPipe::EndOperation(IAsyncResult* result)
{
    OverlappedAsyncResult* read = CheckReadResult(result);
    if (!read->completed)
        throw NamedPipeException(ERROR_IO_INCOMPLETE);
    if (read->error != ERROR_SUCCESS) {
        NoteFailure(read->error);
        throw NamedPipeException(read->error);
    }
    return read->bytes;
}

uint32_t NamedPipe::Read(uint8_t* buffer)
{
    InterlockedExchange(&messageComplete, 0);
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);

    Win32::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.IsValid())
        throw NamedPipeException(GetLastError());
    ZeroMemory(&readOverlapped, sizeof(readOverlapped));
    readOverlapped.hEvent = WithoutCompletionPacket(event.Get());

    DWORD n = 0;
    DWORD error = ERROR_SUCCESS;
    HANDLE pipe;
    {
        MutexLock guard(handleLock);
        pipe = handle;
        if (!ReadFile(pipe, buffer, readSize, nullptr, &readOverlapped))
            error = GetLastError();
    }
    // Under way, or part of a longer message read at once: the outcome follows.
    if (error == ERROR_MORE_DATA || error == ERROR_IO_PENDING)
        error = ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) {
        // Only the OVERLAPPED is read from here on, never the handle (which Close may have
        // closed meanwhile; the read then ends with an error).
        if (FinishSynchronous(pipe, readOverlapped, event.Get(), n)) {
            InterlockedExchange(&messageComplete, 1);
        } else {
            error = GetLastError();
            // More data: n bytes of a longer message, not an error.
            if (error == ERROR_MORE_DATA)
                error = ERROR_SUCCESS;
        }
    }
    if (error != ERROR_SUCCESS) {
        NoteFailure(error);
        throw NamedPipeException(error);
    }
    return n;
}

uint32_t NamedPipe::Write(const uint8_t* buffer, int32_t offset, uint32_t count)
{
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);
    return answers.Write(buffer + offset, count);
}

void NamedPipe::Disconnect()
{
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);
    DWORD error = ERROR_SUCCESS;
    {
        MutexLock guard(handleLock);
        if (!DisconnectNamedPipe(handle))
            error = GetLastError();
    }
    if (error != ERROR_SUCCESS)
        throw NamedPipeException(error);
    InterlockedExchange(&connected, 0);
}

bool NamedPipe::IsMessageComplete() const
{
    if (connected == 0)
        throw InvalidOperationException(NotConnectedText);
    return messageComplete != 0;
}

bool NamedPipe::IsConnected() const
{
    return connected != 0;
}

void NamedPipe::Close()
{
    Close(timeouts->flush);
}

void NamedPipe::Close(DWORD flushBound)
{
    const bool wasConnected = InterlockedExchange(&connected, 0) != 0;
    HANDLE h;
    {
        // Once it is taken here no call begins on it: the close below cannot pull it from
        // under a Read, Write or Disconnect on another thread.
        MutexLock guard(handleLock);
        h = handle;
        handle = nullptr;
    }
    if (h != nullptr) {
        // The flush hands the last answer to the client before the disconnect would drop it;
        // a client that does not read within the time-out loses it. A pipe already
        // disconnected, or whose client left, has nobody to flush to.
        if (wasConnected && flushBound != 0)
            FlushBounded(h, flushBound);
        DisconnectNamedPipe(h);
        // Completes a pending accept or read through the port with an error; their own
        // callbacks release the results (EndAccept then throws 233).
        CloseHandle(h);
    }

    MutexLock lock(acceptLock);
    ExchangePointer(&pendingAccept, static_cast<AcceptAsyncResult*>(nullptr));
}

int32_t NamedPipe::PendingCountForTesting() const
{
    return inFlight.Count();
}

bool NamedPipe::WaitIdleForTesting(DWORD milliseconds) const
{
    return inFlight.WaitIdle(milliseconds);
}

void NamedPipe::AcceptCompleted_(AcceptAsyncResult* result)
{
    try {
        MutexLock lock(acceptLock);
        ExchangePointer(&pendingAccept, static_cast<AcceptAsyncResult*>(nullptr));
        InvokeCallback(result->callback, result);
    } catch (...) {
        // Nothing above a pool thread can catch it; the result is released all the same.
    }
    ReleaseAsyncResult(result);
}

void NamedPipe::ReadCompleted_(OverlappedAsyncResult* result)
{
    try {
        InvokeCallback(result->callback, result);
    } catch (...) {
        // As in AcceptCompleted_.
    }
    ReleaseAsyncResult(result);
}

DWORD NamedPipe::BeginWrite(const uint8_t* bytes, uint32_t count, OVERLAPPED* overlapped, bool* pended)
{
    return BeginThroughPort([bytes, count, overlapped](
                                HANDLE pipe) { return WriteFile(pipe, bytes, count, nullptr, overlapped); },
                            pended);
}

void NamedPipe::ResumeRead(IAsyncResult* waiting, DWORD error)
{
    OverlappedAsyncResult* read = static_cast<OverlappedAsyncResult*>(waiting);
    if (error == ERROR_SUCCESS) {
        MutexLock lock(operationLock);
        // Started: the port reports it as for BeginRead.
        error = StartRead(read, nullptr);
        if (error == ERROR_SUCCESS)
            return;
    }
    // The read never started: its callback learns so here, as it would from the port.
    read->Complete(error, 0);
    ReadCompleted_(read);
}

void CALLBACK NamedPipe::IoCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped,
                                    ULONG ioResult, ULONG_PTR bytes, PTP_IO io)
{
    // An accept or a read finishes here, an answer in its answer path.
    PortOperation* operation = PortOperation::FromOverlapped(overlapped);
    operation->completed(operation->owner, ioResult, static_cast<DWORD>(bytes));
}

void CALLBACK NamedPipe::ConnectedCallback(PTP_CALLBACK_INSTANCE instance, PVOID context)
{
    AcceptAsyncResult* result = static_cast<AcceptAsyncResult*>(context);
    result->pipe->AcceptCompleted_(result);
}

void NamedPipe::InvokeCallback(const AsyncCallback& callback, IAsyncResult* result)
{
    MutexLock lock(operationLock);
    InFlightCount::Operation running(inFlight);
    if (disposed == 0)
        callback.Invoke(result);
}

void NamedPipe::ReleaseAsyncResult(IAsyncResult* result)
{
    MutexLock lock(operationLock);
    // Declared first so that it lowers the count after the delete, on every way out.
    struct Lower
    {
        InFlightCount& count;
        ~Lower() { count.Remove(); }
    } lower{inFlight};
    delete result;
}

NamedPipe::OverlappedAsyncResult* NamedPipe::CheckReadResult(IAsyncResult* result) const
{
    OverlappedAsyncResult* read = dynamic_cast<OverlappedAsyncResult*>(result);
    if (read == nullptr || read->pipe != this)
        throw InvalidOperationException("The result does not come from this pipe's BeginRead");
    return read;
}

void NamedPipe::NoteFailure(DWORD error)
{
    // A write to a pipe whose client has closed answers ERROR_NO_DATA ("the pipe is being
    // closed"), not ERROR_BROKEN_PIPE: the client is just as gone.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA)
        InterlockedExchange(&connected, 0);
}

bool NamedPipe::PipeSecurity::Build(SECURITY_ATTRIBUTES& attributes)
{
    if (built)
        return true;

    SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID everyone = nullptr;
    PSID administrators = nullptr;
    bool ok = false;

    descriptor = Win32::HeapBlock::Allocate(SECURITY_DESCRIPTOR_MIN_LENGTH);
    if (descriptor.IsValid() &&
        InitializeSecurityDescriptor(descriptor.Get(), SECURITY_DESCRIPTOR_REVISION) &&
        AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) &&
        AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &administrators) &&
        GetTokenUser()) {
        PSID user = tokenUser.As<TOKEN_USER>()->User.Sid;
        // The ACL header and three ACE headers take 32 bytes; each ACE holds its SID.
        DWORD aclSize = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user) +
                        GetLengthSid(administrators) + GetLengthSid(everyone);
        dacl = Win32::HeapBlock::Allocate(aclSize);
        ACL* list = dacl.As<ACL>();
        ok = list != nullptr && InitializeAcl(list, aclSize, ACL_REVISION) &&
             AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user) &&
             AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, administrators) &&
             AddAccessAllowedAce(list, ACL_REVISION, EveryoneAccess, everyone) &&
             SetSecurityDescriptorDacl(descriptor.Get(), TRUE, list, FALSE);
    }
    if (everyone != nullptr)
        FreeSid(everyone);
    if (administrators != nullptr)
        FreeSid(administrators);

    if (!ok) {
        Free();
        return false;
    }
    attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes.lpSecurityDescriptor = descriptor.Get();
    // A child process the service starts (an installer, say) must not hold its pipes open.
    attributes.bInheritHandle = FALSE;
    built = true;
    return true;
}

bool NamedPipe::PipeSecurity::GetTokenUser()
{
    Win32::ScopedHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.Receive())) {
        if (GetLastError() != ERROR_NO_TOKEN ||
            !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()))
            return false;
    }
    DWORD size = 0;
    if (GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    Win32::HeapBlock block = Win32::HeapBlock::Allocate(size);
    if (!block.IsValid() || !GetTokenInformation(token.Get(), TokenUser, block.Get(), size, &size))
        return false;
    tokenUser = std::move(block);
    return true;
}

void NamedPipe::PipeSecurity::Free()
{
    descriptor.Reset();
    dacl.Reset();
    tokenUser.Reset();
    built = false;
}

}  // namespace Net
}  // namespace Core
