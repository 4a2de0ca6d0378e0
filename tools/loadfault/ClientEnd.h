#ifndef TOOLS_LOADFAULT_CLIENTEND_H
#define TOOLS_LOADFAULT_CLIENTEND_H

#include "core/win32/Windows.h"

#include <functional>
#include <string>

namespace LoadFault {

class Verdict;

// How a client that runs until its service stops came to its end.
struct ClientEnd
{
    bool sawBreak;   // its pipe broke or could not be opened, or a bounded wait ended
    ULONGLONG at;    // GetTickCount64() at the end
    long exchanges;  // requests answered as expected before it
};

// What the stop phase's clients share: they run until this tick at the latest, and each
// counts itself in `running` once its first request was answered.
struct StopRun
{
    ULONGLONG deadline;
    volatile LONG running;
};

// One request of a text-pipe client that runs until its service stops, and its answers.
struct StopRequest
{
    std::string text;
    std::string expected;
    std::string alsoAccepted;  // another right answer while the service stops; empty: none
    DWORD timeoutMs;
};

// A client of the text pipe: connects, then asks next(0), next(1) ... until the pipe breaks
// or a bounded wait ends, at most until run.deadline. A wrong answer is a failure of `where`
// and ends the client without a break. next answers false when it has no request to make.
ClientEnd AskUntilBroken(const std::wstring& pipe, DWORD connectTimeoutMs, StopRun& run, Verdict& verdict,
                         const std::string& where,
                         const std::function<bool(long i, StopRequest& request)>& next);

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_CLIENTEND_H
