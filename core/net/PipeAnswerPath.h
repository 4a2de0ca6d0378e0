#ifndef CORE_NET_PIPEANSWERPATH_H
#define CORE_NET_PIPEANSWERPATH_H

#include <cstdint>

#include "core/win32/Windows.h"

#include "core/Mutex.h"

namespace Core {

class IAsyncResult;

namespace Net {

class InFlightCount;

// The answers of one pipe connection: each answer's overlapped write through the pipe's
// completion port, its completion, the read that waits for the answers, and the answer bound.
//
// Contract:
// - Write may be called from any thread (the pipe's read callback, a pool thread of another
//   connection, a thread of the owner's) and never waits for the client: it copies the bytes,
//   begins the write and returns. Answers written one after another on one thread reach the
//   client in that order.
// - A read the pipe begins while answers are pending is handed to DeferRead and started
//   (IPipe::ResumeRead) from the completion of the last pending answer, or failed with that
//   answer's error; so a client that does not take its answers gets no more queued.
// - An answer still pending answerTimeout milliseconds after the oldest pending one began
//   (the answer bound) disconnects the client (IPipe::DisconnectClient); its answers and the
//   waiting read then fail.
// - Every answer counts as an operation in flight in the pipe's InFlightCount from its write
//   until its completion has finished with it, so the pipe's destructor waits for it. The
//   path is destroyed once the pipe is idle: no answer pending, none to come.
//
// Locks: one, answerLock, guarding the pending count, the waiting read, the deadline and the
// timer. It is held while a write begins (so its completion, which takes it too, sees the
// write counted) and while the timer disconnects the client; never while a pipe's callback
// runs or a read is resumed. IPipe::BeginWrite and DisconnectClient are called under it: they
// may take only locks that are never held while taking answerLock (the pipe's handle lock,
// the in-flight count's). The pipe may take answerLock (DeferRead) under its own operation
// lock.
class PipeAnswerPath
{
public:
    // What the path needs of its pipe.
    class IPipe
    {
    public:
        // Begins an overlapped WriteFile of count bytes on the instance through its port and
        // sorts the first answer: ERROR_SUCCESS when the port will report the write (*pended
        // set when it is under way), else the error, with the port told nothing comes (233
        // when the instance is closed or was never made). Under answerLock.
        virtual DWORD BeginWrite(const uint8_t* bytes, uint32_t count, OVERLAPPED* overlapped,
                                 bool* pended) = 0;
        // A write failed with error: the pipe notes whether the client is gone. Any thread.
        virtual void NoteFailure(DWORD error) = 0;
        // Marks the pipe not connected and disconnects the client. Under answerLock, on the
        // timer's pool thread.
        virtual void DisconnectClient() = 0;
        // Starts the read handed to DeferRead, or fails it with error (not ERROR_SUCCESS) and
        // tells its callback. On the pool thread of the last answer's completion, without
        // answerLock.
        virtual void ResumeRead(IAsyncResult* read, DWORD error) = 0;

    protected:
        virtual ~IPipe() = default;
    };

    // pipe and inFlight (not owned) outlive the path. answerTimeout: the answer bound in
    // milliseconds, 0 for none. environment (null: the process's pool) runs the answer timer.
    // resultCountChanged (null: nobody) is told +1 as each answer is made and -1 as it is
    // freed, on the thread doing either.
    PipeAnswerPath(IPipe& pipe, InFlightCount& inFlight, DWORD answerTimeout,
                   PTP_CALLBACK_ENVIRON environment, void (*resultCountChanged)(LONG change));
    // Closes the answer timer once a callback of it still running has returned. Only once
    // no answer is pending (the pipe is idle).
    ~PipeAnswerPath();
    PipeAnswerPath(const PipeAnswerPath&) = delete;
    PipeAnswerPath& operator=(const PipeAnswerPath&) = delete;

    // Writes count bytes as one message (see the class comment) and answers count. Throws
    // NamedPipeException with BeginWrite's error when the write cannot begin, 8 when the copy
    // cannot be made.
    uint32_t Write(const uint8_t* bytes, uint32_t count);
    // True when answers are pending: the path keeps read (not started) and resumes it from
    // the last one's completion. False: nothing pends, the caller starts read itself. Takes
    // answerLock.
    bool DeferRead(IAsyncResult* read);

private:
    struct Answer;

    // An answer's completion, on a pool thread (owner: the Answer). Takes answerLock; resumes
    // the waiting read after letting it go.
    static void AnswerCompleted_(void* owner, DWORD error, DWORD bytes);
    // The answer timer, on a pool thread: disconnects the client when an answer is still
    // pending past the deadline. Takes answerLock.
    static void CALLBACK AnswerTimerCallback_(PTP_CALLBACK_INSTANCE instance, PVOID context, PTP_TIMER timer);
    void Completed_(Answer* answer, DWORD error);
    void TimedOut_();
    // Sets the timer (when there is one) to fire in milliseconds. Caller holds answerLock.
    void ArmTimer(DWORD milliseconds);

    IPipe& pipe;              // not owned: outlives the path
    InFlightCount& inFlight;  // not owned: outlives the path
    const DWORD answerTimeout;
    PTP_CALLBACK_ENVIRON const environment;  // not owned; null: the default pool
    void (*const resultCountChanged)(LONG change);

    Mutex answerLock;
    // Guarded by answerLock: answers begun that did not complete at once and have not
    // completed yet; the read waiting for them (owned until resumed); when the oldest of them
    // runs out of time; the timer, made at the first answer that pends.
    uint32_t pending;
    IAsyncResult* deferredRead;
    ULONGLONG deadline;
    PTP_TIMER timer;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_PIPEANSWERPATH_H
