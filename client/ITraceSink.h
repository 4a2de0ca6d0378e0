#ifndef CLIENT_ITRACESINK_H
#define CLIENT_ITRACESINK_H

#include <cstddef>

namespace Tollbeck {

// Where the trace lines of the coordinator's client go (the updater's trace file). Plugged
// in process-wide through ClientTrace::SetSink.
class ITraceSink
{
public:
    virtual ~ITraceSink() {}

    // Appends count bytes (not NUL-terminated; count > 0). Runs on the thread of the exchange,
    // under the connector's lock: it must not call back into the client, and must not throw.
    virtual void WriteTrace(const char* bytes, size_t count) = 0;
};

}  // namespace Tollbeck

#endif  // CLIENT_ITRACESINK_H
