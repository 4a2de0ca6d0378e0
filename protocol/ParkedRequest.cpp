/*
 * Tracks a parked request through one atomic state. Answer and End act under the ticket's lock,
 * while HookReturned moves the state without it once the hook returns. Whichever side comes second
 * has the connection read on or end.
 */
#include "protocol/ParkedRequest.h"

#include "core/MutexLock.h"
#include "protocol/PipeConnection.h"

namespace Tollbeck {

// A null connection starts the ticket in Done, so Answer returns false and End does nothing.
ParkedRequest::ParkedRequest(PipeConnection* connection)
    : connection(connection), state(connection != nullptr ? InHook : Done)
{
}

bool ParkedRequest::Answer(const uint8_t* bytes, uint32_t count)
{
    Core::MutexLock guard(lock);
    if (connection == nullptr)
        return false;
    const LONG seen = state;
    if (seen != InHook && seen != Waiting)
        return false;
    if (!connection->WriteAnswer(bytes, count)) {
        // A failed write ends the connection: at once if the hook has returned, else through
        // EndedInHook.
        EndLocked();
        return false;
    }
    // Before the hook returned, its completion reads on; after, this thread does.
    if (InterlockedCompareExchange(&state, AnsweredInHook, InHook) == InHook)
        return true;
    InterlockedExchange(&state, Done);
    connection->ReadAfterAnswer();
    return true;
}

void ParkedRequest::End()
{
    Core::MutexLock guard(lock);
    if (connection != nullptr)
        EndLocked();
}

void ParkedRequest::EndLocked()
{
    // Still inside the hook: only marked here, and HookReturned turns it into Outcome::Ended.
    if (InterlockedCompareExchange(&state, EndedInHook, InHook) == InHook)
        return;
    if (InterlockedCompareExchange(&state, Done, Waiting) == Waiting)
        connection->EndAfterParked();
}

ParkedRequest::Outcome ParkedRequest::HookReturned()
{
    // Reaches Waiting only from InHook. An answer or end given inside the hook is settled as Done
    // here.
    switch (InterlockedCompareExchange(&state, Waiting, InHook)) {
    case InHook:
        return Outcome::Parked;
    case AnsweredInHook:
        InterlockedExchange(&state, Done);
        return Outcome::Answered;
    case EndedInHook:
        InterlockedExchange(&state, Done);
        return Outcome::Ended;
    default:
        return Outcome::Gone;
    }
}

void ParkedRequest::Detach()
{
    Core::MutexLock guard(lock);
    // Cleared under the lock, so an Answer already writing finishes before Dispose deletes the
    // pipe.
    connection = nullptr;
    InterlockedExchange(&state, Done);
}

}  // namespace Tollbeck
