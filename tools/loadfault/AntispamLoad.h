#ifndef TOOLS_LOADFAULT_ANTISPAMLOAD_H
#define TOOLS_LOADFAULT_ANTISPAMLOAD_H

#include "core/win32/Windows.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tools/loadfault/ClientEnd.h"

namespace Testing {
class TextClient;
}  // namespace Testing

namespace LoadFault {

class Verdict;

// The load and the faults on the anti-spam pipe: session commands and mails of 4 KiB and
// 40 KiB, clean, spam and failing, each answered exactly as the classifier stand-in
// (outside/junksieve) decides; and counts of what was classified, for the "Statistics"
// value. Any number of threads call the members at once; failures go to the verdict.
class AntispamLoad
{
public:
    // verdict outlives the load.
    AntispamLoad(const std::wstring& pipe, DWORD ioTimeout, Verdict& verdict);
    AntispamLoad(const AntispamLoad&) = delete;
    AntispamLoad& operator=(const AntispamLoad&) = delete;

    // One client of a round on one connection: a session command, a refused one, mails, and a
    // last session command, whose answer comes only once the service has counted the
    // client's mails (one request at a time per connection).
    void RunClient(int round, int index, int exchanges);
    // count clients, one after the other, each sending a failing mail or a session command
    // and leaving before the answer (neither is counted, answered or not).
    void LeaveBeforeAnswers(int count);
    // A message past the pipe's cap: answered "Error\r\nMessage too large", and the same
    // connection then serves a session command.
    void SendOverCap();

    // Classifies mails until the pipe breaks (the stop phase), at most until run.deadline.
    ClientEnd RunUntilBroken(int index, StopRun& run);
    // One mail on a new connection; true when its result block came.
    bool ServeOnce();

    // Mails answered with a result block in the rounds, and of those the spam.
    long Classified() const { return classified; }
    long Spam() const { return spam; }
    long Requests() const { return requests; }

    // The result block of the stand-in for a mail of length bytes.
    static std::string ResultBlock(bool isSpam, uint32_t session, size_t length);

private:
    enum class Kind
    {
        Clean,
        Spam,
        Failing
    };
    struct Mail
    {
        Kind kind;
        std::string text;
    };

    static Mail MakeMail(Kind kind, size_t size);
    static std::string Expected(const Mail& mail, uint32_t session);
    // "anti-spam, round <round>, client <index>": where a failure happened.
    static std::string Where(int round, int index);
    // Asks one request; false (after a failure to the verdict) when it was not answered so.
    bool Check(Testing::TextClient& client, const std::string& request, const std::string& expected,
               const char* what, int round, int index);

    const std::wstring pipe;
    const DWORD ioTimeout;
    Verdict& verdict;
    // The mails of the rounds, in the order clients send them.
    std::vector<Mail> mails;
    volatile LONG classified;  // interlocked, as the two below
    volatile LONG spam;
    volatile LONG requests;
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_ANTISPAMLOAD_H
