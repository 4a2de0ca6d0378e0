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
// Contract: Begin opens each pipe message with the size of its first piece and what is left
// of it, and decides at once what becomes of it (Admission); the owner then hands every piece
// to Keep (the first one too), or reads the rest straight into Room and reports it with Kept.
// Once the message is whole the owner asks Dropped, hands Text (or only Length) on, and calls
// Reset before the next message.
//
// What is kept is bounded twice: by the connection's limit for one request and by the
// service's MessageBudget for all requests in flight (null: no budget). A message's whole
// size is taken from the budget at its first piece, so a request holds all it needs or
// nothing, and requests each holding part of what they need never wait on each other. A
// message whole in its first piece (at most the read size, in the connection's buffer
// already) is kept without the budget.
// - Past the limit, OverLimit::CloseConnection throws RefusedException (the rest of the
//   message is left unread, so the owner must end the connection), and OverLimit::ReadToEnd
//   drops the text, counts the rest and reports it Dropped (TooLarge), so the owner reads the
//   message to its end and the next message keeps its boundary.
// - Within the limit but past what the budget has free, Begin answers Wait: the owner queues
//   the message with the budget (MessageBudget::Wait for Whole() bytes), and then calls
//   Granted once the budget took them, or Refuse once it gave up (Dropped: Busy).
// - A text that cannot be kept for want of memory, or longer than a text can hold, is dropped
//   the same way (Failed) and its failure rethrown by RethrowFailure once the message is whole.
// - When the size of the rest is not known, the text grows as the pieces come, taking from the
//   budget without waiting; past it the message is dropped as Busy.
//
// Locks: none. One connection's reads complete one at a time, so only one thread uses the
// object at a time; the budget has its own lock.
class RequestGathering
{
public:
    enum class OverLimit
    {
        CloseConnection,
        ReadToEnd
    };

    // What becomes of a message, decided by Begin.
    enum class Admission
    {
        Keep,  // room for the whole message is held (or grows): its pieces are kept
        Drop,  // the message is read to its end and not kept (Dropped says why)
        Wait   // the budget cannot hold the message now (see the class comment)
    };

    // Why a message was not kept.
    enum class DropReason
    {
        None,
        TooLarge,  // past the limit (OverLimit::ReadToEnd)
        Busy,      // the budget could not hold it in time
        Failed     // no memory for it, or longer than a text can hold: see RethrowFailure
    };

    // A request of a closing connection went past its limit.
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

    // A message begins: its first piece holds count bytes, and left more are still to come
    // (complete: the piece is the whole message; left 0 while not complete: unknown). Decides
    // what becomes of it; throws RefusedException past a closing limit. Nothing is kept yet:
    // the piece goes to Keep next (after Granted or Refuse when the answer is Wait).
    Admission Begin(uint32_t count, uint32_t left, bool complete);
    // After Wait: the budget took Whole() bytes for this message.
    void Granted();
    // After Wait: the budget could not hold the message in time; it is read to its end and
    // dropped as Busy.
    void Refuse();
    // Adds count bytes (NULs included) of the message. Throws RefusedException past a
    // closing limit when the size was not known at Begin.
    void Keep(const uint8_t* bytes, uint32_t count);
    // Where the rest of a message kept whole may be read straight into the text: room bytes,
    // all that is left of it. Null when the rest is not read that way (dropped, grown piece
    // by piece, or nothing left).
    uint8_t* Room(uint32_t& room);
    // A read into Room delivered count bytes.
    void Kept(uint32_t count);
    // Whether a message has begun since the last Reset.
    bool Begun() const { return begun; }
    // Every byte of the message so far, kept or not.
    uint64_t Length() const { return length; }
    // The message's whole size as Begin learnt it; 0 when it was not known.
    uint64_t Whole() const { return whole; }
    // Why the text was not kept; None while it is.
    DropReason Dropped() const { return dropped; }
    // Throws the failure that dropped the text, if one did.
    void RethrowFailure() const;
    Core::String& Text() { return text; }
    // Wipes the text, gives its bytes back and readies the object for the next message.
    void Reset();

private:
    // Past the limit: throws RefusedException (CloseConnection) or drops the text (ReadToEnd).
    void PastLimit();
    // Makes room for at least `length` bytes when growing piece by piece.
    void GrowFor(uint64_t needed);
    // Makes the text's room exactly room bytes, held from the budget already; false (the text
    // dropped as Failed) when it cannot.
    bool ReserveWhole(uint64_t room);
    // Keeps the failure being handled and drops the text as Failed.
    void Fail(const Core::String& why);
    // Drops the text: wiped, freed and given back; reason is kept unless one is already.
    void Drop(DropReason reason);
    // Wipes and frees the text and gives its bytes back.
    void Release();

    const uint32_t limit;
    const OverLimit overLimit;
    MessageBudget* const budget;  // not owned; may be null
    Core::String text;
    uint64_t length;
    uint64_t whole;
    // Bytes of the budget the text holds.
    uint64_t held;
    bool begun;
    DropReason dropped;
    std::exception_ptr failure;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_REQUESTGATHERING_H
