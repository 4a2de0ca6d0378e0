#include "testing/PipeResultCount.h"

namespace Testing {
namespace {

volatile LONG liveResults = 0;

Core::Net::NamedPipe::SystemCalls MakeCountedCalls()
{
    Core::Net::NamedPipe::SystemCalls calls = Core::Net::NamedPipe::SystemCalls::Default();
    calls.resultCountChanged = CountPipeResult;
    return calls;
}

}  // namespace

const Core::Net::NamedPipe::SystemCalls* CountedPipeCalls()
{
    static const Core::Net::NamedPipe::SystemCalls counted = MakeCountedCalls();
    return &counted;
}

void CountPipeResult(LONG change)
{
    InterlockedAdd(&liveResults, change);
}

LONG LivePipeResults()
{
    return InterlockedCompareExchange(&liveResults, 0, 0);
}

}  // namespace Testing
