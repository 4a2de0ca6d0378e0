/*
 * Keeps one process-wide count of live pipe results, changed atomically by every observer that
 * names it.
 */
#include "testing/PipeResultCount.h"

namespace Testing {
namespace {

volatile LONG liveResults = 0;

const Core::Net::NamedPipe::Observer Counted = {CountPipeResult};

}  // namespace

const Core::Net::NamedPipe::Observer* CountedPipeResults()
{
    return &Counted;
}

void CountPipeResult(LONG change)
{
    InterlockedAdd(&liveResults, change);
}

LONG LivePipeResults()
{
    // A compare-exchange of 0 with 0 reads the value atomically without changing it.
    return InterlockedCompareExchange(&liveResults, 0, 0);
}

}  // namespace Testing
