#ifndef TESTING_PIPETIMEOUTS_H
#define TESTING_PIPETIMEOUTS_H

#include "core/net/NamedPipe.h"
#include "core/win32/Windows.h"

namespace Testing {

// The pipe's default time-outs with one of them changed, e.g.
// PipeTimeoutsWith(&Core::Net::NamedPipe::Timeouts::flush, 100).
inline Core::Net::NamedPipe::Timeouts PipeTimeoutsWith(DWORD Core::Net::NamedPipe::Timeouts::*field,
                                                       DWORD milliseconds)
{
    Core::Net::NamedPipe::Timeouts timeouts = Core::Net::NamedPipe::Timeouts::Default();
    timeouts.*field = milliseconds;
    return timeouts;
}

}  // namespace Testing

#endif  // TESTING_PIPETIMEOUTS_H
