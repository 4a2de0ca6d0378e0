#include "core/net/PipeAnswerPath.h"

#include <memory>
#include <new>

#include "core/MutexLock.h"
#include "core/NamedPipeException.h"
#include "core/net/InFlightCount.h"
#include "core/net/PortOperation.h"

namespace Core {
namespace Net {

// One answer: a copy of its bytes, kept until its write completes.
struct PipeAnswerPath::Answer
{
    // Throws std::bad_alloc.
    Answer(PipeAnswerPath* path, const uint8_t* bytes, uint32_t count)
        : path(path), copy(new uint8_t[count > 0 ? count : 1]), count(count), pended(false)
    {
        ZeroMemory(&operation, sizeof(operation));
        operation.completed = AnswerCompleted_;
        operation.owner = this;
        if (count > 0)
            CopyMemory(copy.get(), bytes, count);
        if (path->resultCountChanged != nullptr)
            path->resultCountChanged(1);
    }
    ~Answer()
    {
        if (path->resultCountChanged != nullptr)
            path->resultCountChanged(-1);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;

    PortOperation operation;
    PipeAnswerPath* const path;  // not owned: outlives the answer
    const std::unique_ptr<uint8_t[]> copy;
    const uint32_t count;
    // Guarded by answerLock: the write did not complete at once.
    bool pended;
};

PipeAnswerPath::PipeAnswerPath(IPipe& pipe, InFlightCount& inFlight, DWORD answerTimeout,
                               PTP_CALLBACK_ENVIRON environment, void (*resultCountChanged)(LONG change))
    : pipe(pipe), inFlight(inFlight), answerTimeout(answerTimeout), environment(environment),
      resultCountChanged(resultCountChanged), pending(0), deferredRead(nullptr), deadline(0), timer(nullptr)
{
}

PipeAnswerPath::~PipeAnswerPath()
{
    PTP_TIMER made;
    {
        MutexLock lock(answerLock);
        made = timer;
    }
    if (made != nullptr) {
        // No answer is pending any more; a timer callback may still be on its way out.
        SetThreadpoolTimer(made, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(made, TRUE);
        CloseThreadpoolTimer(made);
    }
}

uint32_t PipeAnswerPath::Write(const uint8_t* bytes, uint32_t count)
{
    // Held until the write is counted, so its completion (which takes it too) sees the count.
    MutexLock lock(answerLock);
    InFlightCount::Operation operation(inFlight);
    std::unique_ptr<Answer> answer;
    try {
        answer.reset(new Answer(this, bytes, count));
    } catch (const std::bad_alloc&) {
        throw NamedPipeException(ERROR_NOT_ENOUGH_MEMORY);
    }

    bool pended = false;
    const DWORD error =
        pipe.BeginWrite(answer->copy.get(), answer->count, &answer->operation.overlapped, &pended);
    if (error != ERROR_SUCCESS) {
        pipe.NoteFailure(error);
        throw NamedPipeException(error);
    }
    // Done at once: in the pipe's buffer already, the caller goes on and the port's report
    // frees the answer. Pending: the client has not made room; the completion comes when it
    // reads, or when the timer disconnects it.
    if (pended) {
        answer->pended = true;
        if (pending++ == 0 && answerTimeout != 0) {
            deadline = GetTickCount64() + answerTimeout;
            if (timer == nullptr)
                timer = CreateThreadpoolTimer(AnswerTimerCallback_, this, environment);
            ArmTimer(answerTimeout);
        }
    }
    operation.Dismiss();
    answer.release();
    return count;
}

bool PipeAnswerPath::DeferRead(IAsyncResult* read)
{
    MutexLock lock(answerLock);
    if (pending == 0)
        return false;
    deferredRead = read;
    return true;
}

void PipeAnswerPath::AnswerCompleted_(void* owner, DWORD error, DWORD bytes)
{
    Answer* answer = static_cast<Answer*>(owner);
    answer->path->Completed_(answer, error);
}

void PipeAnswerPath::Completed_(Answer* answer, DWORD completionError)
{
    IAsyncResult* read = nullptr;
    DWORD error = ERROR_SUCCESS;
    {
        MutexLock lock(answerLock);
        if (answer->pended) {
            if (completionError != ERROR_SUCCESS) {
                // A client that left, was disconnected for not reading, or a closed instance.
                error = completionError;
                pipe.NoteFailure(ERROR_PIPE_NOT_CONNECTED);
            }
            if (--pending == 0) {
                if (timer != nullptr)
                    SetThreadpoolTimer(timer, nullptr, 0, 0);
                read = deferredRead;
                deferredRead = nullptr;
            }
        }
    }
    if (read != nullptr)
        pipe.ResumeRead(read, error);
    // Nothing of the pipe or the path is touched once the count is lowered.
    delete answer;
    inFlight.Remove();
}

void CALLBACK PipeAnswerPath::AnswerTimerCallback_(PTP_CALLBACK_INSTANCE instance, PVOID context,
                                                   PTP_TIMER timer)
{
    static_cast<PipeAnswerPath*>(context)->TimedOut_();
}

void PipeAnswerPath::TimedOut_()
{
    MutexLock lock(answerLock);
    if (pending == 0)
        return;
    // The tick count is coarser than the timer, and a later answer may have moved the
    // deadline: a timer that comes early waits again for the rest.
    const ULONGLONG now = GetTickCount64();
    if (now < deadline) {
        ArmTimer(static_cast<DWORD>(deadline - now));
        return;
    }
    // The pending writes and any read complete with an error; the owner ends the connection.
    pipe.DisconnectClient();
}

void PipeAnswerPath::ArmTimer(DWORD milliseconds)
{
    if (timer == nullptr)
        return;
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(milliseconds) * 10000);
    FILETIME dueTime;
    dueTime.dwLowDateTime = due.LowPart;
    dueTime.dwHighDateTime = due.HighPart;
    SetThreadpoolTimer(timer, &dueTime, 0, 0);
}

}  // namespace Net
}  // namespace Core
