#ifndef PROTOCOL_MESSAGEBUDGET_H
#define PROTOCOL_MESSAGEBUDGET_H

#include <cstdint>

#include "core/win32/Windows.h"

namespace Tollbeck {

// The bytes of requests in flight one pipe server may hold across all its connections: each
// connection takes what its gathered request grows by and gives it all back when the request
// is handled or dropped. Past the budget a request is refused as one past the connection's
// limit would be, so any number of connections cannot make the service hold more than this.
// Take and Give run on any thread without a lock.
class MessageBudget
{
public:
    explicit MessageBudget(uint64_t bytes);
    MessageBudget(const MessageBudget&) = delete;
    MessageBudget& operator=(const MessageBudget&) = delete;

    // Takes bytes when they fit; false, taking nothing, when they do not.
    bool Take(uint64_t bytes);
    // Gives back bytes taken earlier.
    void Give(uint64_t bytes);
    // Bytes taken and not given back.
    uint64_t InUse() const;
    uint64_t Limit() const { return limit; }

private:
    const uint64_t limit;
    // Changed by compare-exchange (Take) and interlocked add (Give) only.
    volatile LONG64 used;
};

}  // namespace Tollbeck

#endif  // PROTOCOL_MESSAGEBUDGET_H
