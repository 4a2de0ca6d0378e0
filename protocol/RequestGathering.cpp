#include "protocol/RequestGathering.h"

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

}  // namespace

RequestGathering::RequestGathering(uint32_t limit, OverLimit overLimit, MessageBudget* budget)
    : limit(limit), overLimit(overLimit), budget(budget), length(0), held(0), begun(false), dropped(false)
{
}

RequestGathering::~RequestGathering()
{
    Drop();
}

void RequestGathering::Keep(const uint8_t* bytes, uint32_t count)
{
    begun = true;
    if (count == 0)
        return;
    length += count;
    if (dropped)
        return;
    if (length > limit) {
        if (overLimit == OverLimit::CloseConnection)
            throw RefusedException(LimitText(limit));
        // Read on to the end of the message, keeping nothing.
        Drop();
        return;
    }
    try {
        // The text grows by doubling, so a long request costs a few copies, not one a piece.
        if (length > static_cast<uint64_t>(text.capacity)) {
            uint64_t room = static_cast<uint64_t>(text.capacity) * 2;
            if (room < length)
                room = length;
            if (room > limit)
                room = limit;
            if (budget != nullptr && room > held) {
                if (!budget->Take(room - held)) {
                    if (overLimit == OverLimit::CloseConnection)
                        throw RefusedException("The service holds as many requests as it can");
                    Drop();
                    return;
                }
                held = room;
            }
            if (!text.Reserve(static_cast<int>(room)))
                throw Core::InvalidOperationException("Out of memory while gathering the request");
        }
        if (!text.Append(reinterpret_cast<const char*>(bytes), static_cast<int>(count)))
            throw Core::InvalidOperationException("Out of memory while gathering the request");
    } catch (const RefusedException&) {
        throw;
    } catch (...) {
        // The rest of the message is read and dropped before the failure is told.
        failure = std::current_exception();
        Drop();
    }
}

void RequestGathering::RethrowFailure() const
{
    if (failure)
        std::rethrow_exception(failure);
}

void RequestGathering::Reset()
{
    Drop();
    length = 0;
    begun = false;
    dropped = false;
    failure = std::exception_ptr();
}

void RequestGathering::Drop()
{
    text.Wipe();
    text = Core::String();
    if (budget != nullptr && held != 0)
        budget->Give(held);
    held = 0;
    dropped = true;
}

}  // namespace Tollbeck
