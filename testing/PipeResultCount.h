#ifndef TESTING_PIPERESULTCOUNT_H
#define TESTING_PIPERESULTCOUNT_H

#include "core/net/NamedPipe.h"
#include "core/win32/Windows.h"

namespace Testing {

// An observer telling CountPipeResult of every accept, read and answer result: pipes made
// with it let a test see that no result outlives its operation.
const Core::Net::NamedPipe::Observer* CountedPipeResults();

// The count kept for every observer that names it (CountedPipeResults and tests' own).
void CountPipeResult(LONG change);
// Results made and not yet released, of the pipes that count, in this process.
LONG LivePipeResults();

}  // namespace Testing

#endif  // TESTING_PIPERESULTCOUNT_H
