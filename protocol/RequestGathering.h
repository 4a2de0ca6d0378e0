#ifndef PROTOCOL_REQUESTGATHERING_H
#define PROTOCOL_REQUESTGATHERING_H

#include <cstdint>
#include <exception>

#include "core/InvalidOperationException.h"
#include "core/String.h"

namespace Tollbeck {

class MessageBudget;

// The request one connection is receiving, gathered piece by piece as its reads complete.
//
// Contract: Keep adds each piece of one pipe message in order; once the message is whole the
// owner asks Dropped, hands Text (or only Length) on, and calls Reset before the next message.
// What is kept is bounded twice: by the connection's limit for one request and by the
// service's MessageBudget for all requests in flight (null: no budget). Past either,
// OverLimit::CloseConnection throws RefusedException (the rest of the message is left unread,
// so the owner must end the connection), and OverLimit::ReadToEnd drops the text at once,
// counts the rest and reports Dropped, so the owner reads the message to its end and the next
// message keeps its boundary. A text that cannot be kept for want of memory is dropped the
// same way and its failure rethrown by RethrowFailure once the message is whole.
//
// Locks: none. One connection's reads complete one at a time (under its pipe's operation
// lock), so only one thread uses the object at a time; the budget is lock-free.
class RequestGathering
{
public:
    enum class OverLimit
    {
        CloseConnection,
        ReadToEnd
    };

    // A request of a closing connection went past its limit or the service's budget.
    class RefusedException : public Core::InvalidOperationException
    {
    public:
        explicit RefusedException(const Core::String& text) : InvalidOperationException(text) {}
    };

    // budget is not owned and outlives the object; null: only the limit applies.
    RequestGathering(uint32_t limit, OverLimit overLimit, MessageBudget* budget);
    // Gives back what the text holds.
    ~RequestGathering();
    RequestGathering(const RequestGathering&) = delete;
    RequestGathering& operator=(const RequestGathering&) = delete;

    // Adds count bytes (NULs included) of the message; the first call begins it. Throws
    // RefusedException (see the class comment).
    void Keep(const uint8_t* bytes, uint32_t count);
    // Whether a message has begun since the last Reset.
    bool Begun() const { return begun; }
    // Every byte of the message so far, kept or not.
    uint64_t Length() const { return length; }
    // The text was not kept: past the limit or the budget (ReadToEnd), or for want of memory.
    bool Dropped() const { return dropped; }
    // Throws the memory failure that dropped the text, if one did.
    void RethrowFailure() const;
    Core::String& Text() { return text; }
    // Wipes the text, gives its bytes back and readies the object for the next message.
    void Reset();

private:
    // Drops the text: wiped, freed and given back.
    void Drop();

    const uint32_t limit;
    const OverLimit overLimit;
    MessageBudget* const budget;  // not owned; may be null
    Core::String text;
    uint64_t length;
    // Bytes of the budget the text holds.
    uint64_t held;
    bool begun;
    bool dropped;
    std::exception_ptr failure;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_REQUESTGATHERING_H
