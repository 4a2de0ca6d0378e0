#include "core/net/NamedPipe.h"

#include "core/win32/Windows.h"

#include <memory>
#include <new>

#include "core/IAsyncResult.h"
#include "core/InvalidOperationException.h"
#include "core/MutexLock.h"
#include "core/NamedPipeException.h"
#include "core/ObjectDisposedException.h"

namespace Core {
namespace Net {

namespace {

const DWORD OpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;              // 0x40000003
const DWORD PipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;  // 6
const DWORD MaxInstances = PIPE_UNLIMITED_INSTANCES;                           // 255
const DWORD OutBufferSize = 4096;
const DWORD InBufferSize = 4096;
const DWORD DefaultTimeout = 10000;
const ULONG AcceptWaitFlags = WT_EXECUTEONLYONCE | WT_EXECUTEINPERSISTENTTHREAD;  // 0x88
const ULONG ReadWaitFlags = WT_EXECUTEONLYONCE | WT_EXECUTELONGFUNCTION;          // 0x18
const DWORD EveryoneAccess = FILE_GENERIC_READ | FILE_GENERIC_WRITE;              // 0x12019F
// How long Close lets a connected client take to read what it was sent.
const DWORD FlushTimeout = 10000;

const char* const NotConnectedText = "The pipe is not connected";
const char* const DisposedText = "ObjectDisposedException";

volatile LONG liveResults = 0;

void* HeapZeroAlloc(SIZE_T size)
{
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

// InterlockedExchangePointer for a typed pointer field.
template <typename T> T* ExchangePointer(T* volatile* target, T* value)
{
    return static_cast<T*>(InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(target), value));
}

void HeapRelease(void* block)
{
    if (block != nullptr)
        HeapFree(GetProcessHeap(), 0, block);
}

// A manual-reset event that is closed unless handed on with Release.
class ScopedEvent
{
public:
    ScopedEvent() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~ScopedEvent()
    {
        if (event != nullptr)
            CloseHandle(event);
    }
    ScopedEvent(const ScopedEvent&) = delete;
    ScopedEvent& operator=(const ScopedEvent&) = delete;

    HANDLE Get() const { return event; }
    HANDLE Release()
    {
        HANDLE e = event;
        event = nullptr;
        return e;
    }

private:
    HANDLE event;
};

// A flush run on a pool thread, shared by that thread and Close: the last to let go frees it.
struct FlushWork
{
    HANDLE pipe;
    HANDLE done;
    volatile LONG references;
};

void ReleaseFlushWork(FlushWork* work)
{
    if (InterlockedDecrement(&work->references) == 0) {
        CloseHandle(work->done);
        delete work;
    }
}

DWORD WINAPI FlushWorker(void* context)
{
    FlushWork* work = static_cast<FlushWork*>(context);
    FlushFileBuffers(work->pipe);
    SetEvent(work->done);
    ReleaseFlushWork(work);
    return 0;
}

// FlushFileBuffers on a pipe's server end returns only once the client has read everything,
// so a client that never reads would hold up Close (and deletion) for ever. The flush runs on
// a pool thread; after milliseconds DisconnectNamedPipe drops the unread data, which ends it.
// Returns once the flush has returned, so the caller may close the handle.
void FlushBounded(HANDLE pipe, DWORD milliseconds)
{
    FlushWork* work = new (std::nothrow) FlushWork{pipe, CreateEventW(nullptr, TRUE, FALSE, nullptr), 2};
    if (work == nullptr || work->done == nullptr ||
        !QueueUserWorkItem(FlushWorker, work, WT_EXECUTELONGFUNCTION)) {
        if (work != nullptr) {
            if (work->done != nullptr)
                CloseHandle(work->done);
            delete work;
        }
        FlushFileBuffers(pipe);
        return;
    }
    if (WaitForSingleObject(work->done, milliseconds) != WAIT_OBJECT_0) {
        DisconnectNamedPipe(pipe);
        // Ends at once after the disconnect; bounded all the same, and closing the handle
        // would end it too.
        WaitForSingleObject(work->done, milliseconds);
    }
    ReleaseFlushWork(work);
}

}  // namespace

// Counts one operation in flight for a scope: raised by the constructor, lowered by the
// destructor unless Dismiss handed the operation on to a result. Lowering on every way out
// is what lets the destructor's wait end when an allocation or an owner's callback throws.
class NamedPipe::PendingOperation
{
public:
    explicit PendingOperation(NamedPipe& pipe) : pipe(&pipe) { pipe.AddPending(); }
    ~PendingOperation()
    {
        if (pipe != nullptr)
            pipe->RemovePending();
    }
    PendingOperation(const PendingOperation&) = delete;
    PendingOperation& operator=(const PendingOperation&) = delete;

    void Dismiss() { pipe = nullptr; }

private:
    NamedPipe* pipe;  // not owned
};

class NamedPipe::AcceptAsyncResult : public IAsyncResult
{
public:
    AcceptAsyncResult(NamedPipe* pipe, const AsyncCallback& callback, void* state)
        : wait(nullptr), pipe(pipe), callback(callback), state(state), abandoned(false)
    {
        ZeroMemory(&overlapped, sizeof(overlapped));
        InterlockedIncrement(&liveResults);
    }

    // Unregisters without waiting: this may run inside the wait's own callback, where the
    // call answers ERROR_IO_PENDING and the pool frees the wait once the callback returns.
    ~AcceptAsyncResult() override
    {
        HANDLE w = InterlockedExchangePointer(&wait, nullptr);
        if (w != nullptr)
            UnregisterWaitEx(w, nullptr);
        HANDLE e = InterlockedExchangePointer(&overlapped.hEvent, nullptr);
        if (e != nullptr)
            CloseHandle(e);
        callback = AsyncCallback();
        InterlockedDecrement(&liveResults);
    }
    AcceptAsyncResult(const AcceptAsyncResult&) = delete;
    AcceptAsyncResult& operator=(const AcceptAsyncResult&) = delete;

    void* AsyncState() const override { return state; }
    HANDLE AsyncWaitHandle() const override { return overlapped.hEvent; }

    OVERLAPPED overlapped;
    HANDLE volatile wait;
    NamedPipe* pipe;  // not owned: its in-flight count outlives this result
    AsyncCallback callback;
    void* state;
    // Guarded by the pipe's acceptLock: BeginAccept failed but the system signalled the event,
    // so the callback only releases the result.
    bool abandoned;
};

class NamedPipe::OverlappedAsyncResult : public IAsyncResult
{
public:
    OverlappedAsyncResult(NamedPipe* pipe, OVERLAPPED* overlapped, uint8_t* buffer, uint32_t count,
                          const AsyncCallback& callback, void* state)
        : buffer(buffer), count(count), overlapped(overlapped), bytesTransferred(0), pipe(pipe),
          callback(callback), state(state), event(nullptr), wait(nullptr), abandoned(false)
    {
        InterlockedIncrement(&liveResults);
    }

    // Unregisters without waiting, as the accept result does.
    ~OverlappedAsyncResult() override
    {
        HANDLE w = InterlockedExchangePointer(&wait, nullptr);
        if (w != nullptr)
            UnregisterWaitEx(w, nullptr);
        if (event != nullptr)
            CloseHandle(event);
        callback = AsyncCallback();
        InterlockedDecrement(&liveResults);
    }
    OverlappedAsyncResult(const OverlappedAsyncResult&) = delete;
    OverlappedAsyncResult& operator=(const OverlappedAsyncResult&) = delete;

    void* AsyncState() const override { return state; }
    HANDLE AsyncWaitHandle() const override { return event; }

    uint8_t* buffer;  // not owned: the caller's, already advanced by the offset
    uint32_t count;
    OVERLAPPED* overlapped;  // the pipe's readOverlapped
    DWORD bytesTransferred;
    NamedPipe* pipe;  // not owned: its in-flight count outlives this result
    AsyncCallback callback;
    void* state;
    HANDLE event;
    HANDLE volatile wait;
    // Guarded by the pipe's operationLock: as AcceptAsyncResult::abandoned, for BeginRead.
    bool abandoned;
};

NamedPipe::NamedPipe(const String& name, uint32_t readSize)
    : disposed(0), pendingCount(0), idleEvent(true), pendingAccept(nullptr), acceptBegun(false), name(name),
      readSize(readSize), handle(nullptr), connected(0), messageComplete(0), flushTimeout(FlushTimeout),
      injectedStep(StartStep::EventCreation), injectedError(0), beforeConnectHook(nullptr),
      beforeConnectContext(nullptr)
{
    // Without the idle event the destructor could not wait for callbacks in flight.
    if (idleEvent.Handle() == nullptr)
        throw NamedPipeException(GetLastError());
    ZeroMemory(&readOverlapped, sizeof(readOverlapped));
    ZeroMemory(&writeOverlapped, sizeof(writeOverlapped));
    ZeroMemory(&security, sizeof(security));
    ZeroMemory(&securityAttributes, sizeof(securityAttributes));
}

NamedPipe::~NamedPipe()
{
    if (InterlockedCompareExchange(&disposed, 1, 0) == 0) {
        Close();
        // Alertable and unbounded: every operation in flight ends once the handle is closed.
        idleEvent.WaitOne();
        // The thread that brought the count to 0 may still be leaving operationLock.
        MutexLock lock(operationLock);
    }
    security.Free();
}

IAsyncResult* NamedPipe::BeginAccept(const AsyncCallback& callback, void* state)
{
    MutexLock lock(acceptLock);
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);
    if (acceptBegun)
        throw InvalidOperationException("BeginAccept has already been called on this pipe");

    // A failed build leaves the attributes zeroed: the instance gets the default security.
    if (!security.built)
        security.Build(securityAttributes);

    HANDLE created = CreateNamedPipeA(name.data != nullptr ? name.data : "", OpenMode, PipeMode, MaxInstances,
                                      OutBufferSize, InBufferSize, DefaultTimeout,
                                      securityAttributes.nLength != 0 ? &securityAttributes : nullptr);
    if (created == INVALID_HANDLE_VALUE)
        throw NamedPipeException(GetLastError());
    acceptBegun = true;
    handle = created;

    std::unique_ptr<AcceptAsyncResult> result;
    {
        PendingOperation pending(*this);
        DWORD error = ERROR_SUCCESS;
        try {
            result.reset(new AcceptAsyncResult(this, callback, state));
            result->overlapped.hEvent = CreateOperationEvent();
            if (result->overlapped.hEvent == nullptr)
                error = GetLastError();
            else if (!RegisterOperationWait(const_cast<HANDLE*>(&result->wait), result->overlapped.hEvent,
                                            AcceptWaitCallback, result.get(), AcceptWaitFlags)) {
                error = GetLastError();
                result->wait = nullptr;
            }
        } catch (...) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
        if (error != ERROR_SUCCESS) {
            // Nothing has started: no callback can run, so the result goes at once and the
            // instance just made is not left behind.
            result.reset();
            HANDLE h = InterlockedExchangePointer(const_cast<HANDLE*>(&handle), nullptr);
            if (h != nullptr)
                CloseHandle(h);
            throw NamedPipeException(error);
        }
        // From here on ReleaseAsyncResult ends the operation.
        pending.Dismiss();
    }

    if (beforeConnectHook != nullptr)
        beforeConnectHook(beforeConnectContext);

    // An overlapped ConnectNamedPipe that answers TRUE has connected and signalled the event.
    if (!ConnectNamedPipe(handle, &result->overlapped)) {
        DWORD error = GetLastError();
        switch (error) {
        case ERROR_IO_PENDING:
            // The wait's callback runs when a client connects or the instance is closed.
            break;
        case ERROR_PIPE_CONNECTED:
            // The client came first and the system signals nothing: complete through the
            // same callback path.
            SetEvent(result->overlapped.hEvent);
            break;
        default:
            if (WaitForSingleObject(result->overlapped.hEvent, 0) == WAIT_OBJECT_0) {
                // Signalled all the same: the wait's callback, held off by acceptLock, releases
                // the result without calling the owner.
                result->abandoned = true;
                result.release();
            } else {
                // A connect that failed at once leaves the event unsignalled: the wait cannot
                // fire, so the result goes here.
                ReleaseAsyncResult(result.release());
            }
            throw NamedPipeException(error);
        }
    }

    // The callback may already be queued; it waits for acceptLock, so it sees this.
    pendingAccept = result.get();
    return result.release();
}

void NamedPipe::EndAccept(IAsyncResult* result)
{
    if (handle == nullptr)
        throw NamedPipeException(ERROR_PIPE_NOT_CONNECTED);
    if (result != nullptr && WaitForSingleObject(result->AsyncWaitHandle(), 0) == WAIT_OBJECT_0)
        InterlockedExchange(&connected, 1);
}

IAsyncResult* NamedPipe::BeginRead(uint8_t* buffer, int32_t offset, uint32_t count,
                                   const AsyncCallback& callback, void* state)
{
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);

    // Held until the read has started or failed, so its callback cannot run before this call
    // has decided who releases the result.
    MutexLock lock(operationLock);
    PendingOperation pending(*this);
    InterlockedExchange(&messageComplete, 0);

    std::unique_ptr<OverlappedAsyncResult> result(
        new OverlappedAsyncResult(this, &readOverlapped, buffer + offset, count, callback, state));
    result->event = CreateOperationEvent();
    if (result->event == nullptr)
        throw NamedPipeException(GetLastError());
    ZeroMemory(&readOverlapped, sizeof(readOverlapped));
    readOverlapped.hEvent = result->event;
    if (!RegisterOperationWait(const_cast<HANDLE*>(&result->wait), result->event, ReadWaitCallback,
                               result.get(), ReadWaitFlags)) {
        DWORD error = GetLastError();
        result->wait = nullptr;
        throw NamedPipeException(error);
    }

    // No byte count pointer, as for every overlapped call here: the count comes from the
    // completed OVERLAPPED in EndRead.
    if (!ReadFile(handle, result->buffer, count, nullptr, &readOverlapped)) {
        DWORD error = GetLastError();
        switch (error) {
        case ERROR_IO_PENDING:
            // Under way; the event is signalled when it is done.
        case ERROR_MORE_DATA:
            // Part of a message was read at once; EndRead reports it as incomplete.
            break;
        default:
            NoteFailure(error);
            if (WaitForSingleObject(result->event, 0) == WAIT_OBJECT_0) {
                // Signalled all the same: the wait's callback releases the result without calling
                // the owner.
                result->abandoned = true;
                result.release();
                pending.Dismiss();
            }
            // Otherwise the wait cannot fire: the unique_ptr and the PendingOperation end the
            // operation here.
            throw NamedPipeException(error);
        }
    }
    pending.Dismiss();
    return result.release();
}

uint32_t NamedPipe::EndRead(IAsyncResult* result)
{
    OverlappedAsyncResult* read = CheckReadResult(result);
    DWORD n = 0;
    if (GetOverlappedResult(handle, read->overlapped, &n, FALSE)) {
        read->bytesTransferred = n;
        // In message read mode a read that succeeded has reached the end of its message.
        // (Peeking would report the next queued message and merge two requests.)
        InterlockedExchange(&messageComplete, 1);
        return n;
    }
    DWORD error = GetLastError();
    read->bytesTransferred = n;
    switch (error) {
    case ERROR_MORE_DATA:
        // The message goes on beyond the buffer: Read gathers the rest.
    case ERROR_IO_PENDING:
        InterlockedExchange(&messageComplete, 0);
        return n;
    default:
        NoteFailure(error);
        throw NamedPipeException(error);
    }
}

uint32_t NamedPipe::EndOperation(IAsyncResult* result)
{
    OverlappedAsyncResult* read = CheckReadResult(result);
    DWORD n = 0;
    if (GetOverlappedResult(handle, read->overlapped, &n, FALSE)) {
        read->bytesTransferred = n;
        return n;
    }
    DWORD error = GetLastError();
    NoteFailure(error);
    throw NamedPipeException(error);
}

uint32_t NamedPipe::Read(uint8_t* buffer)
{
    InterlockedExchange(&messageComplete, 0);
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);

    ScopedEvent event;
    if (event.Get() == nullptr)
        throw NamedPipeException(GetLastError());
    ZeroMemory(&readOverlapped, sizeof(readOverlapped));
    readOverlapped.hEvent = event.Get();

    DWORD n = 0;
    DWORD error = ERROR_SUCCESS;
    if (ReadFile(handle, buffer, readSize, nullptr, &readOverlapped)) {
        GetOverlappedResult(handle, &readOverlapped, &n, TRUE);
        InterlockedExchange(&messageComplete, 1);
    } else {
        error = GetLastError();
        if (error == ERROR_MORE_DATA || error == ERROR_IO_PENDING) {
            error = ERROR_SUCCESS;
            if (GetOverlappedResult(handle, &readOverlapped, &n, TRUE)) {
                InterlockedExchange(&messageComplete, 1);
            } else {
                error = GetLastError();
                // More data: n bytes of a longer message, not an error.
                if (error == ERROR_MORE_DATA)
                    error = ERROR_SUCCESS;
            }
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

    ScopedEvent event;
    if (event.Get() == nullptr)
        throw NamedPipeException(GetLastError());
    ZeroMemory(&writeOverlapped, sizeof(writeOverlapped));
    writeOverlapped.hEvent = event.Get();

    DWORD written = 0;
    DWORD error = ERROR_SUCCESS;
    if (!WriteFile(handle, buffer + offset, count, nullptr, &writeOverlapped)) {
        error = GetLastError();
        if (error == ERROR_IO_PENDING)
            error = ERROR_SUCCESS;
    }
    // The count is taken from the completed OVERLAPPED in both cases, also for a write done at
    // once, so the answer never depends on a pointer the system filled early.
    if (error == ERROR_SUCCESS && !GetOverlappedResult(handle, &writeOverlapped, &written, TRUE))
        error = GetLastError();
    if (error != ERROR_SUCCESS) {
        NoteFailure(error);
        throw NamedPipeException(error);
    }
    return written;
}

void NamedPipe::Disconnect()
{
    if (disposed != 0)
        throw ObjectDisposedException(DisposedText);
    if (!DisconnectNamedPipe(handle))
        throw NamedPipeException(GetLastError());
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
    InterlockedExchange(&connected, 0);
    HANDLE h = InterlockedExchangePointer(const_cast<HANDLE*>(&handle), nullptr);
    if (h != nullptr) {
        // The flush hands the last answer to the client before the disconnect would drop it;
        // a client that does not read within the time-out loses it.
        FlushBounded(h, flushTimeout);
        DisconnectNamedPipe(h);
        CloseHandle(h);
    }

    // A pending accept is not cancelled by unregistering its wait: the pool may already have
    // seen the event and still call back after UnregisterWaitEx succeeded (it does under Wine),
    // and would then find the result freed. Closing the instance ends the connect and signals
    // the event, so the accept completes through its own callback, which releases the result:
    // EndAccept throws 233, and during deletion the owner's callback is skipped.
    MutexLock lock(acceptLock);
    ExchangePointer(&pendingAccept, static_cast<AcceptAsyncResult*>(nullptr));
}

int32_t NamedPipe::PendingCountForTesting() const
{
    return pendingCount;
}

bool NamedPipe::WaitIdleForTesting(DWORD milliseconds) const
{
    return WaitForSingleObject(idleEvent.Handle(), milliseconds) == WAIT_OBJECT_0;
}

void NamedPipe::SetBeforeConnectHookForTesting(void (*hook)(void* context), void* context)
{
    beforeConnectHook = hook;
    beforeConnectContext = context;
}

void NamedPipe::FailNextStartForTesting(StartStep step, DWORD error)
{
    injectedStep = step;
    injectedError = error;
}

void NamedPipe::SetFlushTimeoutForTesting(DWORD milliseconds)
{
    flushTimeout = milliseconds;
}

int32_t NamedPipe::LiveResultCountForTesting()
{
    return liveResults;
}

void NamedPipe::AcceptCompleted_(AcceptAsyncResult* result)
{
    try {
        MutexLock lock(acceptLock);
        ExchangePointer(&pendingAccept, static_cast<AcceptAsyncResult*>(nullptr));
        if (!result->abandoned)
            InvokeCallback(result->callback, result);
    } catch (...) {
        // Nothing above a pool thread can catch it; the result is released all the same.
    }
    ReleaseAsyncResult(result);
}

void NamedPipe::ReadCompleted_(OverlappedAsyncResult* result)
{
    try {
        MutexLock lock(operationLock);
        if (!result->abandoned)
            InvokeCallback(result->callback, result);
    } catch (...) {
        // As in AcceptCompleted_.
    }
    ReleaseAsyncResult(result);
}

void CALLBACK NamedPipe::AcceptWaitCallback(PVOID context, BOOLEAN timedOut)
{
    AcceptAsyncResult* result = static_cast<AcceptAsyncResult*>(context);
    result->pipe->AcceptCompleted_(result);
}

void CALLBACK NamedPipe::ReadWaitCallback(PVOID context, BOOLEAN timedOut)
{
    OverlappedAsyncResult* result = static_cast<OverlappedAsyncResult*>(context);
    result->pipe->ReadCompleted_(result);
}

void NamedPipe::InvokeCallback(const AsyncCallback& callback, IAsyncResult* result)
{
    MutexLock lock(operationLock);
    PendingOperation running(*this);
    if (disposed == 0)
        callback.Invoke(result);
}

void NamedPipe::ReleaseAsyncResult(IAsyncResult* result)
{
    MutexLock lock(operationLock);
    // Declared first so that it lowers the count after the delete, on every way out.
    struct Lower
    {
        NamedPipe* pipe;
        ~Lower() { pipe->RemovePending(); }
    } lower{this};
    delete result;
}

void NamedPipe::AddPending()
{
    MutexLock lock(operationLock);
    idleEvent.Reset();
    InterlockedIncrement(&pendingCount);
}

void NamedPipe::RemovePending()
{
    MutexLock lock(operationLock);
    if (InterlockedDecrement(&pendingCount) == 0)
        idleEvent.Set();
}

HANDLE NamedPipe::CreateOperationEvent()
{
    if (TakeInjectedFailure(StartStep::EventCreation))
        return nullptr;
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

bool NamedPipe::RegisterOperationWait(HANDLE* wait, HANDLE event, WAITORTIMERCALLBACK callback, void* context,
                                      ULONG flags)
{
    if (TakeInjectedFailure(StartStep::WaitRegistration))
        return false;
    return RegisterWaitForSingleObject(wait, event, callback, context, INFINITE, flags) != FALSE;
}

bool NamedPipe::TakeInjectedFailure(StartStep step)
{
    if (injectedError == 0 || injectedStep != step)
        return false;
    SetLastError(injectedError);
    injectedError = 0;
    return true;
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

    descriptor = static_cast<SECURITY_DESCRIPTOR*>(HeapZeroAlloc(SECURITY_DESCRIPTOR_MIN_LENGTH));
    if (descriptor != nullptr && InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone) &&
        AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &administrators) &&
        GetTokenUser()) {
        PSID user = tokenUser->User.Sid;
        // The ACL header and three ACE headers take 32 bytes; each ACE holds its SID.
        DWORD aclSize = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + GetLengthSid(user) +
                        GetLengthSid(administrators) + GetLengthSid(everyone);
        dacl = static_cast<ACL*>(HeapZeroAlloc(aclSize));
        ok = dacl != nullptr && InitializeAcl(dacl, aclSize, ACL_REVISION) &&
             AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, user) &&
             AddAccessAllowedAce(dacl, ACL_REVISION, FILE_ALL_ACCESS, administrators) &&
             AddAccessAllowedAce(dacl, ACL_REVISION, EveryoneAccess, everyone) &&
             SetSecurityDescriptorDacl(descriptor, TRUE, dacl, FALSE);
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
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = TRUE;
    built = true;
    return true;
}

bool NamedPipe::PipeSecurity::GetTokenUser()
{
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
    }
    bool ok = false;
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, nullptr, 0, &size) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        tokenUser = static_cast<TOKEN_USER*>(HeapZeroAlloc(size));
        if (tokenUser != nullptr) {
            ok = GetTokenInformation(token, TokenUser, tokenUser, size, &size) != FALSE;
            if (!ok) {
                HeapRelease(tokenUser);
                tokenUser = nullptr;
            }
        }
    }
    CloseHandle(token);
    return ok;
}

void NamedPipe::PipeSecurity::Free()
{
    HeapRelease(descriptor);
    descriptor = nullptr;
    HeapRelease(dacl);
    dacl = nullptr;
    HeapRelease(tokenUser);
    tokenUser = nullptr;
    built = false;
}

}  // namespace Net
}  // namespace Core
