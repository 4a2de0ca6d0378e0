#ifndef PROTOCOL_PARKEDREQUEST_H
#define PROTOCOL_PARKEDREQUEST_H

#include <cstdint>

#include "core/Mutex.h"
#include "core/win32/Windows.h"

namespace Tollbeck {

class PipeConnection;

// A request that its connection's OnRequest_ parked: the connection reads nothing more until
// the request is answered or ended, and holds no thread meanwhile. Shared by the connection
// and whoever answers it later (std::shared_ptr<ParkedRequest>, made by PipeConnection::Park).
//
// Answer and End run on any thread, at any time, also before OnRequest_ has returned, and act
// once between them. The ticket holds its own lock and a pointer to its connection that the
// connection's Dispose clears under that lock, so a ticket kept past its connection's end
// touches nothing that is gone: it answers false. The lock is held while the answer is written
// and the next read begun (or the connection handed to its listener's Dispose), never while
// waiting for the client; the read completion never takes it, so an answer from another
// thread never waits for a callback of the connection.
class ParkedRequest
{
public:
    ParkedRequest(const ParkedRequest&) = delete;
    ParkedRequest& operator=(const ParkedRequest&) = delete;

    // Writes bytes as the request's one answer through the pipe's answer path (it never waits
    // for the client; the 30 s answer bound applies), then the connection reads its next
    // request. Once: false, writing nothing, when the request was answered or ended already
    // or its connection has ended (the connection's end drops the answer). False too when the
    // write fails (the client is gone): the connection then ends.
    bool Answer(const uint8_t* bytes, uint32_t count);
    // Ends the connection instead of answering (the client sees its pipe break). Once, as
    // Answer; nothing when the connection has ended.
    void End();

private:
    friend class PipeConnection;

    // What the read completion does once the hook that parked the request has returned.
    enum class Outcome
    {
        Parked,    // nothing: the answer comes later, from another thread
        Answered,  // answered before the hook returned: read the next request
        Ended,     // ended before the hook returned: end the connection
        Gone       // the connection's Dispose came first: it ends the request
    };

    // Made by PipeConnection::Park for connection (null: the connection is ending, so the
    // ticket is dead from the start).
    explicit ParkedRequest(PipeConnection* connection);

    // The read completion, once the hook returned; lock-free (the completion holds the pipe's
    // operation lock, which an Answer on another thread may need).
    Outcome HookReturned();
    // The connection's Dispose: from now on Answer and End do nothing. Waits for one under way.
    void Detach();
    // The write failed or End came after the hook returned: the connection ends. Caller holds
    // lock.
    void EndLocked();

    enum State : LONG
    {
        InHook,          // the hook that parked it has not returned
        Waiting,         // parked, no thread: the answer is awaited
        AnsweredInHook,  // answered before the hook returned
        EndedInHook,     // ended before the hook returned
        Done             // answered, ended, or its connection ended
    };

    // Taken by Answer, End and Detach; never by the read completion.
    Core::Mutex lock;
    // Guarded by lock: cleared by the connection's Dispose.
    PipeConnection* connection;
    // Moves InHook -> Waiting by compare-exchange on the read completion's thread; every other
    // change is made under lock, also by compare-exchange where it races with that one.
    volatile LONG state;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_PARKEDREQUEST_H
