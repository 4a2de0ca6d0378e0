#include "protocol/MessageBudget.h"

namespace Tollbeck {

MessageBudget::MessageBudget(uint64_t bytes) : limit(bytes), used(0) {}

bool MessageBudget::Take(uint64_t bytes)
{
    for (;;) {
        const LONG64 seen = used;
        const uint64_t wanted = static_cast<uint64_t>(seen) + bytes;
        if (wanted > limit || wanted < bytes)
            return false;
        if (InterlockedCompareExchange64(&used, static_cast<LONG64>(wanted), seen) == seen)
            return true;
    }
}

void MessageBudget::Give(uint64_t bytes)
{
    InterlockedExchangeAdd64(&used, -static_cast<LONG64>(bytes));
}

uint64_t MessageBudget::InUse() const
{
    return static_cast<uint64_t>(used);
}

}  // namespace Tollbeck
