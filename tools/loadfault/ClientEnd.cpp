/*
 * Runs one stop-phase client until its pipe breaks, it gets a wrong answer or the shared deadline
 * passes; next supplies each request.
 */
#include "tools/loadfault/ClientEnd.h"

#include "testing/TextClient.h"
#include "tools/loadfault/Verdict.h"

namespace LoadFault {

ClientEnd AskUntilBroken(const std::wstring& pipe, DWORD connectTimeoutMs, StopRun& run, Verdict& verdict,
                         const std::string& where,
                         const std::function<bool(long i, StopRequest& request)>& next)
{
    using Result = Testing::TextClient::Result;
    ClientEnd end = {false, 0, 0};
    Testing::TextClient client;
    // A failed connect is a break: the loop never runs, so sawBreak is true with no exchanges.
    Result result = client.Connect(pipe, connectTimeoutMs) ? Result::Answer : Result::Closed;
    StopRequest request;
    // next is called only once the result and deadline checks pass.
    for (long i = 0; result == Result::Answer && GetTickCount64() < run.deadline && next(i, request); ++i) {
        std::string answer;
        result = client.Ask(request.text, request.timeoutMs, answer);
        if (result != Result::Answer)
            break;
        if (answer != request.expected && (request.alsoAccepted.empty() || answer != request.alsoAccepted)) {
            verdict.Fail("%s: answered \"%.120s\"", where.c_str(), answer.c_str());
            end.at = GetTickCount64();
            return end;
        }
        if (++end.exchanges == 1)
            InterlockedIncrement(&run.running);
    }
    end.at = GetTickCount64();
    // Ending by deadline or by next returning false leaves Answer, so sawBreak is false.
    end.sawBreak = result != Result::Answer;
    return end;
}

}  // namespace LoadFault
