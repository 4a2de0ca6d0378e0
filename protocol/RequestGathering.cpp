#include "protocol/RequestGathering.h"

#include <climits>
#include <cstdio>

#include "protocol/MessageBudget.h"

namespace Tollbeck {

namespace {

Core::String LimitText(uint32_t limit)
{
    char text[64];
    snprintf(text, sizeof(text), "The request is longer than %lu bytes", static_cast<unsigned long>(limit));
    return Core::String(text);
}

const char OutOfMemoryText[] = "Out of memory while gathering the request";
// A Core::String holds at most INT_MAX characters.
const char PastTextText[] = "The request is longer than a text can hold";

}  // namespace

RequestGathering::RequestGathering(uint32_t limit, OverLimit overLimit, MessageBudget* budget)
    : limit(limit), overLimit(overLimit), budget(budget), length(0), whole(0), held(0), begun(false),
      dropped(DropReason::None)
{
}

RequestGathering::~RequestGathering()
{
    Release();
}

RequestGathering::Admission RequestGathering::Begin(uint32_t count, uint32_t left, bool complete)
{
    begun = true;
    length = 0;
    const bool known = complete || left != 0;
    whole = known ? static_cast<uint64_t>(count) + (complete ? 0 : left) : 0;
    if (!known) {
        // The room grows as the pieces come (GrowFor).
        return Admission::Keep;
    }
    if (whole > limit) {
        PastLimit();
        return Admission::Drop;
    }
    // A message whole in its first piece is in the connection's read buffer already: its
    // copy is bounded by the read size as that buffer is, and it never waits for the budget,
    // so short requests are not held up by long ones.
    if (budget != nullptr && !complete) {
        if (!budget->Take(whole))
            return Admission::Wait;
        held = whole;
    }
    return ReserveWhole(whole) ? Admission::Keep : Admission::Drop;
}

void RequestGathering::Granted()
{
    held = whole;
    ReserveWhole(whole);
}

void RequestGathering::Refuse()
{
    Drop(DropReason::Busy);
}

void RequestGathering::Keep(const uint8_t* bytes, uint32_t count)
{
    begun = true;
    if (count == 0)
        return;
    length += count;
    if (dropped != DropReason::None)
        return;
    if (length > limit) {
        PastLimit();
        return;
    }
    if (length > static_cast<uint64_t>(text.capacity)) {
        GrowFor(length);
        if (dropped != DropReason::None)
            return;
    }
    if (!text.Append(reinterpret_cast<const char*>(bytes), static_cast<int>(count)))
        Fail(OutOfMemoryText);
}

uint8_t* RequestGathering::Room(uint32_t& room)
{
    room = 0;
    if (dropped != DropReason::None || whole == 0 || length >= whole ||
        whole > static_cast<uint64_t>(text.capacity))
        return nullptr;
    room = static_cast<uint32_t>(whole - length);
    return reinterpret_cast<uint8_t*>(text.data) + length;
}

void RequestGathering::Kept(uint32_t count)
{
    length += count;
    // Within the room Reserve made: sets the length without touching the bytes just read.
    if (dropped == DropReason::None && !text.Grow(static_cast<int>(length)))
        Fail(OutOfMemoryText);
}

void RequestGathering::PastLimit()
{
    if (overLimit == OverLimit::CloseConnection)
        throw RefusedException(LimitText(limit));
    // Read on to the end of the message, keeping nothing.
    Drop(DropReason::TooLarge);
}

void RequestGathering::GrowFor(uint64_t needed)
{
    // The text grows by doubling, so a long request costs a few copies, not one a piece.
    uint64_t room = static_cast<uint64_t>(text.capacity) * 2;
    if (room < needed)
        room = needed;
    if (room > limit)
        room = limit;
    if (room > INT_MAX) {
        Fail(PastTextText);
        return;
    }
    if (budget != nullptr && room > held) {
        // Part of a message is already held: waiting for more could wait on another
        // connection holding part of its own, so what does not fit now is busy.
        if (!budget->Take(room - held)) {
            Drop(DropReason::Busy);
            return;
        }
        held = room;
    }
    if (!text.Reserve(static_cast<int>(room)))
        Fail(OutOfMemoryText);
}

bool RequestGathering::ReserveWhole(uint64_t room)
{
    // Never handed to Reserve as a negative int.
    if (room > INT_MAX) {
        Fail(PastTextText);
        return false;
    }
    if (!text.Reserve(static_cast<int>(room))) {
        Fail(OutOfMemoryText);
        return false;
    }
    return true;
}

void RequestGathering::Fail(const Core::String& why)
{
    // The rest of the message is read and dropped before the failure is told.
    failure = std::make_exception_ptr(Core::InvalidOperationException(why));
    Drop(DropReason::Failed);
}

void RequestGathering::RethrowFailure() const
{
    if (failure)
        std::rethrow_exception(failure);
}

void RequestGathering::Reset()
{
    Release();
    length = 0;
    whole = 0;
    begun = false;
    dropped = DropReason::None;
    failure = std::exception_ptr();
}

void RequestGathering::Drop(DropReason reason)
{
    Release();
    if (dropped == DropReason::None)
        dropped = reason;
}

void RequestGathering::Release()
{
    text.Wipe();
    text = Core::String();
    if (budget != nullptr && held != 0)
        budget->Give(held);
    held = 0;
}

}  // namespace Tollbeck
