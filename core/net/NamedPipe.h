#ifndef CORE_NET_NAMEDPIPE_H
#define CORE_NET_NAMEDPIPE_H

#include <cstdint>

#include "core/win32/Windows.h"

#include "core/AsyncCallback.h"
#include "core/Mutex.h"
#include "core/String.h"
#include "core/net/InFlightCount.h"
#include "core/net/PipeAnswerPath.h"
#include "core/win32/HeapBlock.h"

namespace Core {

class IAsyncResult;

namespace Net {

// The server end of one instance of a local named pipe: message mode, overlapped I/O.
//
// The owner calls BeginAccept once; when a client connects, the accept callback runs on a
// thread-pool thread and calls EndAccept. Reads are begun with BeginRead, whose callback runs
// on a thread-pool thread too, calls EndRead, reads the rest of a long message with
// BeginReadRest (continued from each completion: no thread waits for the client) and answers
// with Write. Every completion callback runs while the pipe holds its operation lock (and,
// for an accept, its accept lock as well); both locks are re-entrant, so a callback may call
// EndRead, Write, BeginRead and BeginReadRest on the same pipe. A callback may run before its
// Begin... call has returned.
//
// What the pipe keeps apart: its answers (PipeAnswerPath) and its count of operations in
// flight (InFlightCount). The pipe itself keeps the accept, the reads and the access list.
//
// The instance is bound to the thread pool's I/O completion port (CreateThreadpoolIo), so an
// accept or a read does not depend on the thread that began it: it stays pending however long
// the client is idle and whichever pool threads come and go meanwhile.
//
// The pipe counts the operations in flight (begun and not yet released, plus callbacks
// running). The destructor closes the instance, waits until that count is 0 and only then
// frees the object, so the owner may delete the pipe from any thread while callbacks are
// under way; it must never delete it from inside one of the pipe's own callbacks. Callbacks
// that complete once deletion has begun are not called. Exceptions thrown by a callback are
// caught and dropped.
//
// One read at a time: BeginRead and Read must not overlap. A Write may run while a read is
// pending.
//
// Answers never wait for the client, whichever thread writes them (this pipe's read callback,
// a pool thread of another connection, any thread of the owner's): Write is an overlapped
// write of a copy of the bytes through the completion port and returns at once, whether the
// write completed or pends. A BeginRead made after Write has returned (on any thread) starts
// only once every pending answer has been taken: the last write's completion starts it. A
// client that has not taken an answer within the answer time-out (30 seconds) is
// disconnected; its pending answers and that read then fail.
class NamedPipe : private PipeAnswerPath::IPipe
{
public:
    // The synchronous Read size of the coordinator and the updater.
    static const uint32_t DefaultReadSize = 1024;

    // The system calls where a test may step in.
    struct SystemCalls
    {
        BOOL(WINAPI* connectNamedPipe)(HANDLE pipe, LPOVERLAPPED overlapped);
        PTP_IO(WINAPI* createThreadpoolIo)
        (HANDLE file, PTP_WIN32_IO_CALLBACK callback, PVOID context, PTP_CALLBACK_ENVIRON environment);
        BOOL(WINAPI* readFile)
        (HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped);
        // The clock of the message time-out.
        ULONGLONG(WINAPI* tickCount)();

        static const SystemCalls& Default();
    };

    // The pipe's bounds, in milliseconds.
    struct Timeouts
    {
        // How long Close lets a connected client take to read what it was sent.
        DWORD flush;
        // How long an answer may wait for the client to take it before the client is
        // disconnected; 0: no bound.
        DWORD answer;
        // How long a message may take to be read whole, from its first bytes, before
        // BeginReadRest disconnects the client; 0: no bound.
        DWORD message;

        // 10 seconds for a flush, 30 for an answer and for a message.
        static const Timeouts& Default();
    };

    // Who is told of the pipe's results, for tests that count them.
    struct Observer
    {
        // Called with +1 when an accept, read or answer result is made and -1 when it is
        // released, on the thread doing either; null: nobody.
        void (*resultCountChanged)(LONG change);
    };

    // name is the full path ("\\.\pipe\" and the pipe's name). readSize is the most that one
    // synchronous Read delivers: the buffer given to Read must hold that many bytes. calls,
    // timeouts (null: the system's, the defaults) and observer (null: none) must outlive the
    // pipe. Makes no handle yet. Throws NamedPipeException when the idle event cannot be
    // made. firstInstance: the instance is
    // made with FILE_FLAG_FIRST_PIPE_INSTANCE (BeginAccept then fails with 5 where another
    // server already has the name).
    // environment (null: the process's default pool) names the thread pool that runs every
    // callback of the pipe; it must outlive the pipe.
    explicit NamedPipe(const String& name, uint32_t readSize = DefaultReadSize,
                       const SystemCalls* calls = nullptr, bool firstInstance = false,
                       PTP_CALLBACK_ENVIRON environment = nullptr, const Timeouts* timeouts = nullptr,
                       const Observer* observer = nullptr);
    // Blocks: closes the instance (giving the client up to the flush time-out to read what it
    // was sent; Disconnect first to drop it at once), then waits until no operation is in
    // flight. Never call it from one of this pipe's callbacks.
    virtual ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    // Creates the instance and waits for a client. callback runs once, on a thread-pool
    // thread, when a client connects (also one that came before the wait began), when the
    // wait is cancelled, or when the instance is closed (EndAccept then throws; no callback
    // once deletion has begun). A client that connected and left before the wait began does
    // not end it: the instance is reset and waits again (up to 16 times, then 232 is thrown).
    // The result belongs to the pipe and is valid only inside the callback.
    // Throws ObjectDisposedException once deletion has begun, InvalidOperationException on
    // a second call, NamedPipeException when a system call fails.
    IAsyncResult* BeginAccept(const AsyncCallback& callback, void* state);
    // Inside the accept callback: marks the pipe connected when a client connected. Throws
    // NamedPipeException 233 (ERROR_PIPE_NOT_CONNECTED) when the pipe was closed, and the
    // accept's own error when it ended without a client (995 when it was cancelled).
    void EndAccept(IAsyncResult* result);

    // Starts reading at most count bytes into buffer + offset; the buffer must stay valid
    // until the callback has returned. callback runs once, on a thread-pool thread.
    // Throws ObjectDisposedException once deletion has begun, NamedPipeException when the
    // read cannot start (109 and 233 also mark the pipe not connected).
    virtual IAsyncResult* BeginRead(uint8_t* buffer, int32_t offset, uint32_t count,
                                    const AsyncCallback& callback, void* state);
    // Inside the read callback whose EndRead found the message incomplete: starts reading
    // its rest (at most count bytes into buffer; MessageBytesLeft bytes read all of it in one
    // completion) through the port, as BeginRead does. The
    // rest of a message is there as soon as its first bytes are, so a read of it that would
    // wait means its writer cut it short: the client is then disconnected and EndRead throws
    // 233, so no later message is ever read as this one's rest. Past the message time-out
    // (from the message's first read) the client is disconnected and 121 is thrown.
    // Throws as BeginRead.
    IAsyncResult* BeginReadRest(uint8_t* buffer, uint32_t count, const AsyncCallback& callback, void* state);
    // Inside the read callback: the bytes the read delivered. Sets IsMessageComplete: true
    // when this read ended a pipe message. Throws NamedPipeException on failure (109 and 233
    // mark the pipe not connected).
    virtual uint32_t EndRead(IAsyncResult* result);
    // Inside the read callback whose EndRead found the message incomplete: how many bytes of
    // the message are still to be read (PeekNamedPipe's count), so that one BeginReadRest
    // with a buffer of that size reads all of it in one completion. 0 when the message is
    // complete or the count could not be had (read the rest in pieces then).
    uint32_t MessageBytesLeft() const;
    // Like EndRead without the message check; every failure (996 for a read not yet done,
    // 234 included) throws.
    virtual uint32_t EndOperation(IAsyncResult* result);

    // Synchronous read of at most the constructor's readSize bytes into buffer, which must
    // hold that many. Blocks until data comes, however long the client takes: never from a
    // pool callback (BeginReadRest reads the rest of a message there). Sets IsMessageComplete.
    // Throws ObjectDisposedException once deletion has begun, NamedPipeException on failure
    // (109 and 233 mark the pipe not connected).
    uint32_t Read(uint8_t* buffer);
    // Writes count bytes from buffer + offset as one pipe message, from any thread, and answers
    // count. Never waits for the client: the bytes are copied (the buffer may go once it
    // returns) and the write goes on through the port (see the class comment). What the caller
    // may rely on:
    // - answers written one after another on one thread reach the client in that order, each
    //   as one message;
    // - a BeginRead made after it returned starts only once the client has taken the answer,
    //   or fails with the write's error when the client never does;
    // - a client that takes no answer within the answer time-out is disconnected;
    // - a Close (on any thread) while it runs makes it throw or lets it return; either way
    //   nothing leaks and deletion ends as usual. The pipe object itself must stay alive
    //   during the call.
    // Throws ObjectDisposedException once deletion has begun, NamedPipeException when the
    // write cannot start (109, 233 and 232, the client has closed its end, mark the pipe not
    // connected; 233 too before BeginAccept and once the pipe is closed) or for want of memory
    // (8).
    uint32_t Write(const uint8_t* buffer, int32_t offset, uint32_t count);
    // DisconnectNamedPipe: drops what the client has not read and completes a pending read
    // with 233. Throws ObjectDisposedException once deletion has begun, NamedPipeException
    // when the call fails (the connected state is then left as it was).
    void Disconnect();
    // Whether the last read ended a message. Throws InvalidOperationException
    // ("The pipe is not connected") when the pipe is not connected.
    bool IsMessageComplete() const;
    // Read without any check; per-connection readers test it between reads.
    bool IsConnected() const;
    // Flushes, disconnects and closes the instance; a pending accept then completes: its
    // callback runs and EndAccept throws 233 (unless deletion has begun). Blocks while a
    // connected client has not read what was written, for at most the flush time-out: then
    // the unread data is dropped. Never from one of the pipe's callbacks (the flush runs on a
    // pool thread). Takes the accept lock: never call it while holding a lock that an accept
    // callback takes.
    void Close();
    // Close with flushBound milliseconds for the flush instead of the flush time-out (0:
    // none, the unread data is dropped at once). For a stop that gives its clients a time of
    // its own to take their answers.
    void Close(DWORD flushBound);

    uint32_t ReadSize() const { return readSize; }

    // Operations in flight, and whether the pipe is idle (count 0) within milliseconds.
    int32_t PendingCountForTesting() const;
    bool WaitIdleForTesting(DWORD milliseconds) const;

private:
    // The pipe's access-control list: the token user and Administrators get full access,
    // Everyone read and write without the right to create instances of the name. Built for
    // the instance and freed once it is made; the blocks are on the process heap.
    struct PipeSecurity
    {
        bool built = false;
        Win32::HeapBlock descriptor;  // SECURITY_DESCRIPTOR
        Win32::HeapBlock dacl;        // ACL
        Win32::HeapBlock tokenUser;   // TOKEN_USER

        // Fills attributes on success (once built: true, attributes untouched); false (and
        // nothing held) when any step failed.
        bool Build(SECURITY_ATTRIBUTES& attributes);
        bool GetTokenUser();
        void Free();
    };

    class PipeAsyncResult;
    class AcceptAsyncResult;
    class OverlappedAsyncResult;

    // The completion of an accept or a read, run once on a thread-pool thread, possibly before
    // Begin... returned. The in-flight count, raised by Begin..., keeps `this` alive until they
    // have released their result. AcceptCompleted_ takes acceptLock, then operationLock;
    // ReadCompleted_ operationLock.
    void AcceptCompleted_(AcceptAsyncResult* result);
    void ReadCompleted_(OverlappedAsyncResult* result);
    // BeginRead (rest false) and BeginReadRest (true), buffer already advanced by the offset.
    IAsyncResult* BeginReadOf(uint8_t* buffer, uint32_t count, const AsyncCallback& callback, void* state,
                              bool rest);
    // Begins an overlapped call on the instance through the port under handleLock and sorts
    // its first answer: ERROR_SUCCESS when the port will report the call (done at once, part
    // of a message read at once, or pending: then *pended, when given, is set), else the
    // error, with the port told that nothing comes.
    template <typename Call> DWORD BeginThroughPort(Call call, bool* pended = nullptr);
    // Starts the read of result through the port (BeginThroughPort's answer). Caller holds
    // operationLock.
    DWORD StartRead(OverlappedAsyncResult* read, bool* pended);
    // The answer path's needs (see PipeAnswerPath::IPipe). BeginWrite and DisconnectClient
    // take handleLock; ResumeRead takes operationLock to start the read, and calls its
    // callback on the caller's thread when it cannot start.
    DWORD BeginWrite(const uint8_t* bytes, uint32_t count, OVERLAPPED* overlapped, bool* pended) override;
    void DisconnectClient() override;
    void ResumeRead(IAsyncResult* read, DWORD error) override;
    // Marks the pipe not connected for the codes that mean the client is gone.
    void NoteFailure(DWORD error) override;
    // The thread pool's I/O callback (context: the pipe), and the work item that completes an
    // accept whose client came first (context: the result).
    static void CALLBACK IoCallback(PTP_CALLBACK_INSTANCE instance, PVOID context, PVOID overlapped,
                                    ULONG ioResult, ULONG_PTR bytes, PTP_IO io);
    static void CALLBACK ConnectedCallback(PTP_CALLBACK_INSTANCE instance, PVOID context);

    // Calls the owner's callback under operationLock unless deletion has begun, counted as
    // an operation in flight.
    void InvokeCallback(const AsyncCallback& callback, IAsyncResult* result);
    // Deletes result (null allowed) and ends its operation in flight.
    void ReleaseAsyncResult(IAsyncResult* result);

    OverlappedAsyncResult* CheckReadResult(IAsyncResult* result) const;
    // The bytes left in the message being read (0 when the peek fails). Takes handleLock.
    uint32_t PeekBytesLeftInMessage() const;

    // Set from 0 to 1 by the destructor's compare-exchange, never reset; read without a lock
    // because it only ever moves one way.
    volatile LONG disposed;

    // Accepts, reads, answers and callbacks in flight: the destructor waits until none is.
    InFlightCount inFlight;

    // Serialises callback invocation, the start of reads and the release of accept and read
    // results. May be taken while holding acceptLock, and held while taking the answer path's
    // lock (a read deferred behind the answers). The one way round the other: a read callback
    // calling Close, safe because the accept's completion is over by then.
    Mutex operationLock;

    // Serialises BeginAccept, the accept's completion and Close. Taken before operationLock.
    Mutex acceptLock;
    // Held while the handle is read and a call on it begins, and by Close while it takes the
    // handle, so no call begins on a handle Close has closed (its value may already name
    // another instance). Taken last: nothing else is locked under it.
    mutable Mutex handleLock;
    // Guarded by acceptLock; taken by atomic exchange by the completion or by Close.
    AcceptAsyncResult* volatile pendingAccept;

    String name;
    const uint32_t readSize;
    const SystemCalls* const calls;  // not owned: outlives the pipe
    const Timeouts* const timeouts;  // not owned: outlives the pipe
    const Observer* const observer;  // not owned: outlives the pipe; may be null
    // Null until BeginAccept; taken by Close. Read and used under handleLock.
    HANDLE volatile handle;
    const bool firstInstance;
    // The instance's binding to the pool's completion port: made with the instance, closed by
    // the destructor once no operation is in flight. Set under acceptLock; not null once
    // BeginAccept has made an instance, which refuses a second call.
    PTP_IO io;
    // Plain flags set with interlocked exchanges from the owner's and the pool's threads; a
    // reader may see the value of a moment ago, which the owner's protocol allows.
    volatile LONG connected;
    volatile LONG messageComplete;
    // The synchronous Read's; the asynchronous operations carry their own.
    OVERLAPPED readOverlapped;

    // Guarded by operationLock: when the message being read began (its first EndRead), and
    // what was left of it after the last EndRead that found it incomplete.
    ULONGLONG messageStart;
    uint32_t messageBytesLeft;
    PTP_CALLBACK_ENVIRON const environment;  // not owned; null: the default pool
    PipeSecurity security;
    SECURITY_ATTRIBUTES securityAttributes;
    // Last: destroyed first, once the destructor's body has waited for every answer; its
    // timer may still call DisconnectClient until then, which finds no handle.
    PipeAnswerPath answers;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_NAMEDPIPE_H
