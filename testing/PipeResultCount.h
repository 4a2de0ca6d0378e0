#ifndef TESTING_PIPERESULTCOUNT_H
#define TESTING_PIPERESULTCOUNT_H

#include "core/net/NamedPipe.h"
#include "core/win32/Windows.h"

namespace Testing {

// The system's pipe calls, telling CountPipeResult of every accept and read result: pipes
// made with them let a test see that no result outlives its operation.
const Core::Net::NamedPipe::SystemCalls* CountedPipeCalls();

// The count kept for every table that names it (CountedPipeCalls and scripted tables).
void CountPipeResult(LONG change);
// Results made and not yet released, of the pipes that count, in this process.
LONG LivePipeResults();

}  // namespace Testing

#endif  // TESTING_PIPERESULTCOUNT_H
