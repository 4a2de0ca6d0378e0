#include "tools/loadfault/AntispamLoad.h"

#include <cstdio>

#include "antispam/ServiceClient.h"
#include "testing/TextClient.h"
#include "tools/loadfault/Verdict.h"

namespace LoadFault {

namespace {

using Result = Testing::TextClient::Result;

// The classifier stand-in's verdicts (outside/junksieve/Rfc822Classifier.h).
const char StandInVersion[] = "1.0.0-standin";
const double SpamScore = 9.5;
const double CleanScore = 0.5;
const double Threshold = 5.0;
const char ForcedFailure[] = "Error\r\nForced failure";
const char TooLarge[] = "Error\r\nMessage too large";
// The session id of a connection that sent no session command.
const uint32_t NoSession = 0xFFFFFFFF;

// Mail lengths in bytes; MakeMail pads to exactly these, so the result block reports length=4096
// or length=40960.
const size_t Small = 4 * 1024;
const size_t Large = 40 * 1024;

std::string SessionCommand(uint32_t session)
{
    return "ClientSessionID=" + std::to_string(session);
}

}  // namespace

AntispamLoad::AntispamLoad(const std::wstring& pipe, DWORD ioTimeout, Verdict& verdict)
    : pipe(pipe), ioTimeout(ioTimeout), verdict(verdict), classified(0), spam(0), requests(0)
{
    // The order matters: RunClient takes mails[(index + i) % 6] from i = 2, so client 0 starts at
    // the large clean mail and client 1 at a small clean one; RunUntilBroken and ServeOnce always
    // send mails[0].
    mails.push_back(MakeMail(Kind::Clean, Small));
    mails.push_back(MakeMail(Kind::Spam, Small));
    mails.push_back(MakeMail(Kind::Clean, Large));
    mails.push_back(MakeMail(Kind::Clean, Small));
    mails.push_back(MakeMail(Kind::Failing, Small));
    mails.push_back(MakeMail(Kind::Spam, Large));
}

AntispamLoad::Mail AntispamLoad::MakeMail(Kind kind, size_t size)
{
    std::string text = "From: load@example.invalid\r\nTo: postmaster@example.invalid\r\n";
    switch (kind) {
    case Kind::Clean:
        text += "Subject: a clean mail of the load\r\n";
        break;
    case Kind::Spam:
        text += "Subject: a spam mail of the load\r\nX-Test-Spam: yes\r\n";
        break;
    case Kind::Failing:
        text += "Subject: a mail the classifier fails\r\nX-Test-Classify: fail\r\n";
        break;
    }
    text += "\r\n";
    const std::string line = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod.\r\n";
    // Whole lines while they fit, then dots, so the mail ends exactly at size bytes, given the
    // headers already fit.
    while (text.size() + line.size() <= size)
        text += line;
    text.append(size - text.size(), '.');
    return Mail{kind, text};
}

std::string AntispamLoad::ResultBlock(bool isSpam, uint32_t session, size_t length)
{
    char block[256];
    // A 4096-byte spam mail in session 1002 gives Result, 0x00000001, 9.5, the version, 5.0,
    // session=1002, length=4096, joined by CRLF with none after the last.
    snprintf(block, sizeof(block), "Result\r\n0x%08X\r\n%.1f\r\n%s\r\n%.1f\r\nsession=%lu\r\nlength=%d",
             isSpam ? 1u : 0u, isSpam ? SpamScore : CleanScore, StandInVersion, Threshold,
             static_cast<unsigned long>(session), static_cast<int>(length));
    return block;
}

std::string AntispamLoad::Expected(const Mail& mail, uint32_t session)
{
    return mail.kind == Kind::Failing ? std::string(ForcedFailure)
                                      : ResultBlock(mail.kind == Kind::Spam, session, mail.text.size());
}

std::string AntispamLoad::Where(int round, int index)
{
    return "anti-spam, round " + std::to_string(round) + ", client " + std::to_string(index);
}

bool AntispamLoad::Check(Testing::TextClient& client, const std::string& request, const std::string& expected,
                         const char* what, int round, int index)
{
    // Counted before asking, so Requests also counts requests that then failed.
    InterlockedIncrement(&requests);
    return verdict.Expect(client, request, expected, ioTimeout, Where(round, index) + ", " + what);
}

void AntispamLoad::RunClient(int round, int index, int exchanges)
{
    Testing::TextClient client;
    if (!verdict.Connect(client, pipe, ioTimeout, Where(round, index)))
        return;
    // Round 2, client 3 gets 2004; with fewer than 1000 clients a round each id is unique and
    // above zero.
    const uint32_t session = static_cast<uint32_t>(round * 1000 + index + 1);
    if (!Check(client, SessionCommand(session), "OK", "session command", round, index) ||
        !Check(client, SessionCommand(session) + "z", "ERR", "refused session command", round, index))
        return;
    // exchanges counts every request: two commands, exchanges - 3 mails, the last command; 8 gives
    // 5 mails, below 4 none.
    for (int i = 2; i < exchanges - 1; ++i) {
        const Mail& mail = mails[static_cast<size_t>(index + i) % mails.size()];
        if (!Check(client, mail.text, Expected(mail, session), "mail", round, index))
            return;
        // Counted only once the expected answer came; failing mails get the forced error instead.
        if (mail.kind != Kind::Failing)
            InterlockedIncrement(&classified);
        if (mail.kind == Kind::Spam)
            InterlockedIncrement(&spam);
    }
    // Lower case is still a session command.
    Check(client, "clientsessionid=" + std::to_string(session), "OK", "last session command", round, index);
}

void AntispamLoad::LeaveBeforeAnswers(int count)
{
    const Mail failing = MakeMail(Kind::Failing, Large);
    for (int i = 0; i < count; ++i) {
        Testing::TextClient client;
        if (!verdict.Connect(client, pipe, ioTimeout, "anti-spam, a client that was to leave"))
            continue;
        // Sent or not, the client leaves.
        client.Send(i % 2 == 0 ? failing.text : SessionCommand(static_cast<uint32_t>(i)));
        client.Close();
    }
}

void AntispamLoad::SendOverCap()
{
    Testing::TextClient client;
    if (!verdict.Connect(client, pipe, ioTimeout, "anti-spam, over the cap"))
        return;
    const std::string request(Tollbeck::Antispam::ServiceClient::RequestLimit + 1, 'x');
    std::string answer;
    const Result result = client.Ask(request, ioTimeout, answer);
    // Only the exact text passes; otherwise the result's name and up to 80 characters of the
    // answer are reported.
    if (result != Result::Answer || answer != TooLarge) {
        verdict.Fail("anti-spam, over the cap: %s \"%.80s\", not \"%s\"",
                     Testing::PipeExchange::ResultName(result), answer.c_str(), TooLarge);
        return;
    }
    Check(client, SessionCommand(7), "OK", "session command after a message over the cap", 0, 0);
}

ClientEnd AntispamLoad::RunUntilBroken(int index, StopRun& run)
{
    // No session command precedes it, so the block carries NoSession, printed as
    // session=4294967295.
    const StopRequest mail = {mails[0].text, Expected(mails[0], NoSession), std::string(), ioTimeout};
    return AskUntilBroken(pipe, ioTimeout, run, verdict,
                          "anti-spam, stop phase, client " + std::to_string(index),
                          [&](long, StopRequest& request) {
                              // Always the same mail and always true: the client ends only at a
                              // break, a wrong answer or the deadline.
                              request = mail;
                              return true;
                          });
}

bool AntispamLoad::ServeOnce()
{
    Testing::TextClient client;
    if (!verdict.Connect(client, pipe, ioTimeout, "anti-spam"))
        return false;
    return Check(client, mails[0].text, Expected(mails[0], NoSession), "one mail", 0, 0);
}

}  // namespace LoadFault
