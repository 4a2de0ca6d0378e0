#ifndef PROTOCOL_PIPELISTENER_H
#define PROTOCOL_PIPELISTENER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Mutex.h"
#include "core/UnicodeString.h"
#include "core/net/NamedPipe.h"
#include "core/win32/ScopedHandle.h"
#include "protocol/DisposeManager.h"
#include "protocol/MessageBudget.h"

namespace Core {
namespace Win32 {
class ThreadPool;
}  // namespace Win32
class Exception;
class IAsyncResult;
class IDisposable;
}  // namespace Core

namespace Tollbeck {

// The accept side of a pipe server, shared by the three services' listeners. It keeps one
// instance of the pipe waiting; when a client connects it hands the instance to a new
// per-connection object made by the owner's factory, adds that object to its live objects
// (it is a DisposeManager: the connections end through its Dispose, and its disposal thread
// disposes of and deletes them), and at once opens the next instance. Only one accept is
// outstanding at any time: the next starts inside the completion of the previous.
//
// What a user supplies: the pipe name, the read size of its instances (the most one
// synchronous NamedPipe::Read delivers) and the Hooks below: the factory of its
// per-connection object and, optionally, its own lines. A new listener is those and nothing
// else; the per-connection object is usually a PipeConnection.
//
// Threads and locks:
// - Start, Stop and the destructor run on the owner's threads (service start and stop).
// - The accept completion runs on a thread-pool thread, inside the accepted pipe's
//   completion routine (holding that pipe's accept and operation locks), and takes
//   listenerLock for the hand-over and the opening of the next instance. The factory and the
//   `failed` hook run there, under listenerLock; `listening` runs inside Start, under it too.
//   A hook must not call Start or Stop, nor close or delete a pipe.
// - listenerLock is never held while a pipe is closed or deleted: Close waits for a pipe's
//   accept lock, which a pool thread holds while it waits for listenerLock.
//
// One server per pipe name: Start takes a named mutex made from the pipe's name, asks whether
// any instance of the name exists (WaitNamedPipeW), and creates the first instance with
// FILE_FLAG_FIRST_PIPE_INSTANCE (the mutex and the question because some systems ignore the
// flag); a second listener on the same name, or a process that made an instance first, keeps
// it from starting, and Start says which.
//
// Lifetime: the listener must outlive its connections' callbacks; Stop (and so the
// destructor) sees to that: once `stopping` is set no connection is made and nothing is
// re-armed, DisposeAll ends every connection (freeing any pool thread a connection holds),
// then the waiting instance is deleted outside the lock (its deletion waits for an accept
// completion under way, which needs a pool thread). A class derived from PipeListener whose
// hooks reach into it calls Stop in its own destructor.
class PipeListener : public DisposeManager
{
public:
    // Where an accept completion failed.
    enum class Step
    {
        HandOver,  // ending the accept or making the connection (no connection is made)
        Rearm      // opening the next instance (the listener then accepts no more clients)
    };

    // Why Start could not make this listener the first server of its pipe.
    enum class NameTaken
    {
        No,                   // nothing held the name (or Start succeeded)
        MutexHeld,            // another server holds the pipe's mutex
        InstanceExists,       // an instance of the pipe exists already, made elsewhere
        FirstInstanceRefused  // the system refused the first instance (another has one)
    };

    // What every instance is made with besides its name; each null means the pipe's default
    // (the system's calls, the default time-outs, no observer), as in PipeSettings{} and
    // PipeSettings(). Each must outlive the listener.
    struct PipeSettings
    {
        const Core::Net::NamedPipe::SystemCalls* calls;
        const Core::Net::NamedPipe::Timeouts* timeouts;
        const Core::Net::NamedPipe::Observer* observer;
    };

    struct Hooks
    {
        // Required. Makes the per-connection object for an accepted, connected pipe. The object
        // owns the pipe once this returns, starts reading on its own and ends by handing
        // itself to the listener's Dispose. When it throws (its first read could not begin),
        // or answers null, the pipe stays the listener's, which closes it and deletes it on
        // the disposal thread. On a pool thread, under listenerLock.
        std::function<Core::IDisposable*(Core::Net::NamedPipe* pipe)> createConnection;
        // Optional. Once Start has opened the first instance; the name is the full path.
        std::function<void(const wchar_t* pipeName)> listening;
        // Optional. An accept completion failed at step: error is the Core exception
        // (a NamedPipeException for the pipe's own failures: 995 for a wait that was
        // cancelled, which connected nobody), or null for anything else. Either way no
        // connection is made and a fresh instance waits. On a pool thread, under listenerLock.
        std::function<void(Step step, const Core::Exception* error)> failed;
        // Optional. The stop terminated a disposal thread that did not stop in time (the
        // last resort, which may leave a lock or the heap held): text says so and names the
        // pipe, for the service's error log; the listener has printed it already. On the
        // stopping thread, without listenerLock.
        std::function<void(const Core::UnicodeString& text)> threadTerminated;
    };

    // pipeName is the full path ("\\.\pipe\..."); readSize and pipeSettings are given to every
    // instance. Every callback of the
    // listener and its connections runs on the listener's own thread pool of at most
    // maximumThreads threads (0: ThreadPool::DefaultMaximum(); the process's pool when a
    // private one cannot be made). budgetBytes (0: none) is the MessageBudget the listener
    // keeps for its connections' requests in flight (GetBudget), whose waiting requests are
    // refused as busy after budgetWaitMilliseconds. Nothing opens yet.
    PipeListener(const wchar_t* pipeName, uint32_t readSize, const Hooks& hooks,
                 const PipeSettings& pipeSettings = PipeSettings(), uint32_t maximumThreads = 0,
                 uint64_t budgetBytes = 0,
                 DWORD budgetWaitMilliseconds = MessageBudget::DefaultWaitMilliseconds);
    // Runs Stop.
    ~PipeListener() override;
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    // Opens the first instance and starts accepting, then calls `listening`. False, without
    // the hook, when the instance cannot be made or the accept cannot start, when already
    // started, and after Stop. When another server holds the pipe's name it prints
    // "Another server is listening on <name>" and answers false; taken (may be null) then
    // says why, and is NameTaken::No for every other outcome.
    bool Start(NameTaken* taken = nullptr);
    // Blocks: no further connection is made, every connection still live is disposed of and
    // deleted (DisposeAll), then the waiting instance is deleted (waiting for an accept
    // completion under way) and the pipe's name is given up. Later calls return at once.
    // Never from a hook or a connection's callback.
    void Stop();

    // Stop, but the connections are closed without dropping what their clients have not read
    // yet: each client gets what is left of AnswerTakingTime (from the call) to take its last
    // answer, AnswerTakingTime in all; connections ended later drop it as Stop does.
    void StopLettingAnswersBeTaken();
    // Read by the connections as they end: StopLettingAnswersBeTaken began and its time is not
    // over.
    bool LetsAnswersBeTaken() const;
    // What is left of AnswerTakingTime in milliseconds while LetsAnswersBeTaken, else 0: the
    // flush bound of a connection's close.
    DWORD AnswerTimeLeft() const;
    // The answer bound: how long a stop lets the clients take their answers, all together.
    static const DWORD AnswerTakingTime = 30000;

    // Whether another server holds the pipe's name (its mutex exists); when it does, prints
    // "Another server is listening on <name>". For a program that must not start beside it.
    static bool AnotherServerListens(const wchar_t* pipeName);
    // "Another server is listening on <name>: <why>. <consequence>" for a log entry (No: no
    // why; null consequence: none).
    static Core::UnicodeString NameTakenText(const wchar_t* pipeName, NameTaken taken,
                                             const wchar_t* consequence = nullptr);
    // The name of the mutex that marks the pipe's server: "Global\" and the pipe's path with
    // its backslashes as slashes.
    static Core::UnicodeString ServerMutexName(const wchar_t* pipeName);

    const Core::UnicodeString& GetPipeName() const { return pipeName; }
    // The budget of the connections' requests in flight, for the factory to hand to each
    // connection; null when there is none.
    MessageBudget* GetBudget() const { return budget.get(); }
    uint32_t GetReadSize() const { return readSize; }

    // "The disposal thread of <pipe> did not stop in time and was terminated ..." (object:
    // the connection it was ending, or null).
    Core::UnicodeString ThreadTerminatedText(const Core::IDisposable* object) const;

protected:
    // Prints ThreadTerminatedText and hands it to the `threadTerminated` hook.
    void OnThreadTerminated_(Core::IDisposable* object) override;

private:
    class RetiredPipe;

    static const int MaxOpenAttempts = 16;

    // The accept callback handed to the pipe: forwards to OnAccept_ of the listener in
    // AsyncState.
    static void AcceptCallback(Core::IAsyncResult* result);
    // The completion of an accept; on a thread-pool thread (see the class comment).
    void OnAccept_(Core::IAsyncResult* result);
    // A new instance with its accept begun; throws what NamedPipe throws. An instance whose
    // client came and went before the accept began is deleted at once (its accept never
    // started, so no callback of it can wait for listenerLock) and replaced, up to
    // MaxOpenAttempts times; a first instance could not be made beside it. Instances that
    // failed otherwise go to `failed`, for the caller to delete once it has let go of
    // listenerLock (their deletion closes them). Caller holds listenerLock.
    Core::Net::NamedPipe* OpenInstance(bool first,
                                       std::vector<std::unique_ptr<Core::Net::NamedPipe>>& failed);
    // "Another server is listening on <name>".
    static void PrintServedElsewhere(const wchar_t* pipeName);
    // Whether an instance of the name exists (listening or busy), asked without connecting.
    static bool InstanceExists(const wchar_t* pipeName);
    // Calls the `failed` hook for the exception being handled. Caller holds listenerLock.
    void ReportFailure(Step step);

    Core::UnicodeString pipeName;
    const uint32_t readSize;
    const Hooks hooks;
    const PipeSettings pipeSettings;
    // The pool of every instance's callbacks; null: the process's. Outlives the instances:
    // Stop has deleted them all before the destructor lets it go.
    std::unique_ptr<Core::Win32::ThreadPool> pool;
    // Null: none. Made after the pool, whose threads tell its waiters; goes before it.
    std::unique_ptr<MessageBudget> budget;

    // Taken by Start, Stop and OnAccept_. May be held while taking the base's lock (Add);
    // never held while deleting or closing a pipe.
    Core::Mutex listenerLock;
    // Set once, by interlocked exchange, before Stop begins, after answersDeadline (the tick
    // count that ends the letting); read without a lock.
    volatile LONG lettingAnswersBeTaken;
    ULONGLONG answersDeadline;
    // Guarded by listenerLock.
    bool stopping;
    Core::Net::NamedPipe* pipe;  // owned: the instance waiting for the next client, or null
    // The pipe's server mutex, held from Start until Stop has deleted the last instance.
    Core::Win32::ScopedHandle serverMutex;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_PIPELISTENER_H
