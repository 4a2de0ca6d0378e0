/*
 * End-to-end tests of ServiceClient through a pipe host: TextClient connections exchange requests
 * with the service, and each test checks the exact answer text, the statistics counts stored by
 * the service, the printed log lines or the idle timer. The classifier these tests link reacts to
 * test headers: X-Test-Spam marks a message as spam, "X-Test-Classify: fail" forces a failure, and
 * X-Test-Meet holds a classification until a second one with the same meeting name arrives. The
 * helpers build messages and expected result blocks, pull the session id out of an answer, and
 * read the statistics.
 */
#include "antispam/ServiceClient.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "antispam/Junkwatch.h"
#include "testing/AntispamPipeHost.h"
#include "testing/ClassifierMeeting.h"
#include "testing/CoreStringText.h"
#include "testing/StdoutCapture.h"
#include "testing/TextPipeServer.h"
#include "testing/TimerState.h"

namespace {

using Testing::AntispamPipeHost;
using Testing::CoreStringText;
using Testing::TextClient;
using Tollbeck::Antispam::ServiceClient;

// Milliseconds allowed for connecting and for the host's waits.
const DWORD Timeout = 10000;
// The key under the host's machine store where the service writes its Statistics value.
const std::string ProductKey = "SOFTWARE\\Vantrel\\Quenfold\\Antispam";

std::string TestName()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// A message with these header lines and body.
std::string Message(const std::string& headers, const std::string& body = "Hello.\r\n")
{
    // For example, Message("Subject: x") gives "Subject: x\r\n\r\nHello.\r\n".
    return headers + "\r\n\r\n" + body;
}

// The result block the stand-in classifier gives for a message.
std::string ResultBlock(bool spam, const std::string& session, size_t length)
{
    // The report part is "session=<id>\r\nlength=<bytes>", the form the classifier's report takes
    // here; result 1 with score 9.5 means spam, result 0 with 0.5 means not spam.
    return std::string("Result\r\n") + (spam ? "0x00000001\r\n9.5" : "0x00000000\r\n0.5") +
           "\r\n1.0.0-standin\r\n5.0\r\nsession=" + session + "\r\nlength=" + std::to_string(length);
}

// The session id in an answer's report, or the answer itself when it has none.
std::string SessionIn(const std::string& answer)
{
    const size_t at = answer.find("session=");
    const size_t end = answer.find("\r\n", at);
    // When "session=" is absent, at is npos and the second find from npos also gives npos, so the
    // whole answer comes back; 8 is the length of "session=".
    return at == std::string::npos || end == std::string::npos ? answer : answer.substr(at + 8, end - at - 8);
}

// "Statistics" as its two counts ("total/spam"), or "none".
std::string CountsOf(const AntispamPipeHost& host)
{
    DWORD type = 0;
    std::string data;
    // A missing value or one shorter than 8 bytes reads as "none", the state before any success.
    if (!host.Machine().Get(ProductKey, "Statistics", type, data) || data.size() < 8)
        return "none";
    uint32_t total;
    uint32_t spam;
    // The first 4 bytes are the total and the next 4 the spam count, copied in host byte order.
    memcpy(&total, data.data(), 4);
    memcpy(&spam, data.data() + 4, 4);
    return std::to_string(total) + "/" + std::to_string(spam);
}

// The counts once the connection's last message has been counted: the service counts a message
// after writing its answer and reads the next request only after that, so an answered session
// command is the point from which the count is sure.
std::string CountsOnceCounted(TextClient& client, const AntispamPipeHost& host)
{
    // Session id 0 is harmless for a connection whose classifier already exists; on a connection
    // without one, it sets the id the first classifier will get.
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=0"));
    return CountsOf(host);
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes past each match, so overlapping occurrences are not counted.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// FormatResult is called without a pipe. The lengths are the message sizes: 12 + 18 + 2 + 4 = 36
// for the spam row and 12 + 2 = 14 for the other.
TEST(ServiceClientTest, ResultBlockCarriesTheClassifiersFieldsExactly)
{
    static const struct
    {
        const char* label;
        unsigned long session;
        const char* message;
        const char* block;
    } rows[] = {
        {"spam", 42, "Subject: x\r\nX-Test-Spam: yes\r\n\r\nbody",
         "Result\r\n0x00000001\r\n9.5\r\n1.0.0-standin\r\n5.0\r\nsession=42\r\nlength=36"},
        {"not spam, no session", 0xFFFFFFFFul, "Subject: x\r\n\r\n",
         "Result\r\n0x00000000\r\n0.5\r\n1.0.0-standin\r\n5.0\r\nsession=4294967295\r\nlength=14"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Rfc822Classifier classifier(row.session);
        ASSERT_NE(0u, classifier.Classify(row.message));
        Core::String answer;
        ASSERT_TRUE(ServiceClient::FormatResult(classifier, answer));
        EXPECT_EQ(std::string(row.block), CoreStringText(answer));
    }
}

TEST(ServiceClientTest, ErrorBlockIsTheLineErrorAndTheText)
{
    Rfc822Classifier classifier(1);
    ASSERT_EQ(0u, classifier.Classify("X-Test-Classify: fail\r\n\r\n"));
    Core::String answer;
    ASSERT_TRUE(ServiceClient::FormatError(classifier.GetLastError(), answer));
    EXPECT_EQ("Error\r\nForced failure", CoreStringText(answer));
    // An empty error text still gives the "Error" line.
    ASSERT_TRUE(ServiceClient::FormatError(Core::String(), answer));
    EXPECT_EQ("Error\r\n", CoreStringText(answer));
}

// Each row opens a new connection. The message that follows the command is that connection's
// first, so the classifier is made with whatever id the command left: 4294967295 when it was
// rejected, the same value that "-1" yields.
TEST(ServiceClientTest, SessionCommandIsAnsweredAndItsIdReachesTheClassifier)
{
    static const struct
    {
        const char* label;
        const char* command;
        const char* answer;
        const char* session;
    } rows[] = {
        {"plain", "ClientSessionID=42", "OK", "42"},
        {"lower-case prefix", "clientsessionid=7", "OK", "7"},
        {"nothing after the sign", "ClientSessionID=", "ERR", "4294967295"},
        {"a letter after the digits", "ClientSessionID=12a", "ERR", "4294967295"},
        {"a blank before the digits", "ClientSessionID= 5", "OK", "5"},
        {"minus one", "ClientSessionID=-1", "OK", "4294967295"},
        {"a line break after the digits", "ClientSessionID=12\r\n", "ERR", "4294967295"},
    };
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        TextClient client;
        ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
        // The answer is exactly its text, one message without a terminator.
        EXPECT_EQ(row.answer, client.Exchange(row.command));
        EXPECT_EQ(row.session, SessionIn(client.Exchange(Message("Subject: after"))));
    }
}

TEST(ServiceClientTest, ClassifierKeepsTheSessionIdOfTheFirstMessage)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=5"));
    EXPECT_EQ("5", SessionIn(client.Exchange(Message("Subject: one"))));
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=9"));
    // The command is accepted, but the classifier made for the first message keeps 5.
    EXPECT_EQ("5", SessionIn(client.Exchange(Message("Subject: two"))));
    // A rejected command does not end the connection.
    EXPECT_EQ("ERR", client.Exchange("ClientSessionID=x"));

    // Each connection has a classifier, and a session id, of its own.
    TextClient other;
    ASSERT_TRUE(other.Connect(host.PipeName(), Timeout)) << other.LastError();
    EXPECT_EQ("4294967295", SessionIn(other.Exchange(Message("Subject: three"))));
}

TEST(ServiceClientTest, MessagesAreAnsweredWithTheExactBlocksAndOnlySuccessesCount)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();

    Testing::StdoutCapture capture;
    // "Error\r\n" (7 bytes) plus "Forced failure" (14) is the 21 bytes that the log line below
    // reports.
    EXPECT_EQ("Error\r\nForced failure", client.Exchange(Message("Subject: bad\r\nX-Test-Classify: fail")));
    // With no empty line at all, the classifier fails with "No header block".
    EXPECT_EQ("Error\r\nNo header block", client.Exchange("no blank line at all"));
    // Safe to read at once: failures are never counted, so there is nothing to wait for.
    EXPECT_EQ("none", CountsOf(host)) << "failed classifications are not counted";

    const std::string spam = Message("Subject: Buy now\r\nX-Test-Spam: yes");
    EXPECT_EQ(ResultBlock(true, "4294967295", spam.size()), client.Exchange(spam));
    const std::string clean = Message("From: a@example.invalid");
    EXPECT_EQ(ResultBlock(false, "4294967295", clean.size()), client.Exchange(clean));
    // Two messages succeeded, one of them marked as spam.
    EXPECT_EQ("2/1", CountsOnceCounted(client, host));

    const std::string printed = capture.Finish();
    EXPECT_NE(std::string::npos, printed.find("Classifying...\r\nClassify() failed: Forced failure\r\n"
                                              "Wrote 21 bytes \"bad\"\r\n"))
        << printed;
    EXPECT_NE(std::string::npos,
              printed.find("Classifying...\r\nClassify() succeeded! Writing result (score=9.5)...\r\nWrote " +
                           std::to_string(ResultBlock(true, "4294967295", spam.size()).size()) +
                           " bytes \"Buy now\"\r\n"))
        << printed;
    // Without a Subject the log line shows an empty one.
    EXPECT_NE(std::string::npos, printed.find(" bytes \"\"\r\n")) << printed;
}

TEST(ServiceClientTest, LongMessageIsGatheredWholeAndClassifiedOnce)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    std::string message = Message("Subject: long");
    // Padded to exactly 40960 bytes, so the length in the report proves that the whole message
    // arrived as one request.
    message += std::string(40960 - message.size(), 'x');
    EXPECT_EQ(ResultBlock(false, "4294967295", 40960), client.Exchange(message));
    EXPECT_EQ("1/0", CountsOnceCounted(client, host));
}

TEST(ServiceClientTest, MessageOverTheLimitIsRefusedAndTheConnectionServesOn)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    std::string message = Message("Subject: at the limit");
    // Exactly RequestLimit bytes (33554432) is still accepted; the extra 'z' below makes it one
    // byte over.
    message.resize(ServiceClient::RequestLimit, 'y');
    EXPECT_EQ(ResultBlock(false, "4294967295", message.size()), client.Exchange(message));
    message += 'z';
    // The oversized message is read to its end and dropped, then the same connection answers the
    // small message below.
    EXPECT_EQ("Error\r\nMessage too large", client.Exchange(message));
    EXPECT_EQ("1/0", CountsOnceCounted(client, host)) << "a refused message is not counted";
    const std::string small = Message("Subject: small");
    EXPECT_EQ(ResultBlock(false, "4294967295", small.size()), client.Exchange(small));
}

// A message within the limit that finds no room in the budget within its bound is refused as
// busy, not as too large, and not counted; the connection serves on, and once there is room
// the same message is classified.
TEST(ServiceClientTest, MessageThatFindsNoRoomInTimeIsAnsweredBusy)
{
    AntispamPipeHost host(TestName(), 0, 300);
    ASSERT_TRUE(host.Listen());
    Tollbeck::MessageBudget& budget = *host.Listener().GetBudget();
    // Taking the whole limit leaves no room, so the 100 KiB message waits for room past its bound.
    ASSERT_TRUE(budget.Take(budget.Limit()));
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    std::string message = Message("Subject: honest");
    message.resize(100 * 1024, 'h');
    EXPECT_EQ(std::string("Error\r\n") + ServiceClient::BusyText, client.Exchange(message));
    // Sent a second time to show that a busy answer leaves the connection serving.
    EXPECT_EQ("Error\r\nService busy", client.Exchange(message));
    EXPECT_EQ("none", CountsOnceCounted(client, host)) << "a busy message is not counted";

    budget.Give(budget.Limit());
    // The busy messages made no classifier, so CountsOnceCounted's "ClientSessionID=0" set the id
    // that this first classifier gets: hence "0".
    EXPECT_EQ(ResultBlock(false, "0", message.size()), client.Exchange(message));
    EXPECT_EQ("1/0", CountsOnceCounted(client, host));
}

TEST(ServiceClientTest, RequestsOnOneConnectionAreAnsweredInOrder)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    const std::string first = Message("Subject: 1", "a");
    const std::string second = Message("Subject: 2", "bb");
    // All three requests are sent before any answer is read. The answers come back in send order
    // because a connection handles one request at a time. The second message still shows
    // 4294967295, since the classifier was made before id 3 was set.
    ASSERT_TRUE(client.Send(first));
    ASSERT_TRUE(client.Send("ClientSessionID=3"));
    ASSERT_TRUE(client.Send(second));
    EXPECT_EQ(ResultBlock(false, "4294967295", first.size()), client.Read());
    EXPECT_EQ("OK", client.Read());
    EXPECT_EQ(ResultBlock(false, "4294967295", second.size()), client.Read());
}

TEST(ServiceClientTest, TwoConnectionsAreClassifiedAtTheSameTime)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    // Each classification waits inside the classifier until the other one has arrived.
    const std::string message =
        Message("Subject: meet\r\nX-Test-Meet: pipe-" + std::to_string(GetCurrentProcessId()));
    TextClient first;
    TextClient second;
    ASSERT_TRUE(first.Connect(host.PipeName(), Timeout)) << first.LastError();
    ASSERT_TRUE(second.Connect(host.PipeName(), Timeout)) << second.LastError();
    ASSERT_TRUE(first.Send(message));
    ASSERT_TRUE(second.Send(message));
    // Both answers can arrive only if both classifications were inside the classifier at once,
    // each waiting for the other; the wait allows three times the classifier's meeting bound.
    const DWORD patient = 3 * Rfc822Classifier::MeetTimeout;
    EXPECT_EQ(ResultBlock(false, "4294967295", message.size()), first.Read(patient));
    EXPECT_EQ(ResultBlock(false, "4294967295", message.size()), second.Read(patient));
}

TEST(ServiceClientTest, ClientLeavingBeforeItsAnswerCostsOnlyThatMessage)
{
    AntispamPipeHost host(TestName());
    ASSERT_TRUE(host.Listen());
    const std::string meeting = "leave-" + std::to_string(GetCurrentProcessId());
    Testing::StdoutCapture capture;
    {
        TextClient client;
        ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
        // The client leaves scope, closing its end of the pipe while its message is held in the
        // classifier.
        ASSERT_TRUE(client.Send(Message("Subject: gone\r\nX-Test-Meet: " + meeting)));
    }
    // The service's classification is held in the classifier until this one meets it; by
    // then its client has gone, so the answer cannot be written.
    Rfc822Classifier partner(1);
    // This classification releases the held one; the service then writes to a pipe whose client
    // has gone, and the write throws.
    ASSERT_NE(0u, partner.Classify(Message("X-Test-Meet: " + meeting).c_str()))
        << CoreStringText(partner.GetLastError());
    // Waits until the failed connection has been deleted by the listener's disposal thread.
    ASSERT_TRUE(host.Listener().WaitForDisposals(1, Timeout));
    // Write threw before UpdateStatistics, so nothing was counted.
    EXPECT_EQ("none", CountsOf(host)) << "an unanswered message is not counted";

    TextClient next;
    ASSERT_TRUE(next.Connect(host.PipeName(), Timeout)) << next.LastError();
    EXPECT_EQ("OK", next.Exchange("ClientSessionID=1"));
    // Stopping the listener disposes the second connection: hence two "Client deleted" lines.
    host.StopListening();
    const std::string printed = capture.Finish();
    const size_t failed = printed.find("Writing result (score=0.5)...\r\nNamedPipeException ");
    EXPECT_NE(std::string::npos, failed) << printed;
    EXPECT_NE(std::string::npos, printed.find(" in ServiceClient::ClassifyMessage()\r\n\t", failed))
        << printed;
    // The throw from Write skips the "Wrote" line, so none appears.
    EXPECT_EQ(std::string::npos, printed.find("Wrote ")) << printed;
    EXPECT_EQ(2u, CountOf(printed, "Client deleted (")) << printed;
}

TEST(ServiceClientTest, OnlyMessagesRestartTheIdleCountdown)
{
    // A 20-second idle countdown. After 2 seconds of it, at most about 18 seconds remain, which
    // stays under the 18.5-second bound checked below unless something restarted it.
    AntispamPipeHost host(TestName(), 20000);
    ASSERT_TRUE(host.Listen());
    HANDLE timer = host.Service().GetIdleTimer();
    ASSERT_NE(nullptr, timer);
    // Two seconds of the countdown pass; what follows either restarts it or not.
    ASSERT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(timer, 2000));

    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=8"));
    // The request is over just after its answer went out.
    ASSERT_TRUE(host.Service().WaitQuiet(Timeout));
    Testing::TimerState state;
    ASSERT_TRUE(Testing::QueryTimer(timer, state));
    EXPECT_LE(state.remaining, 185 * 1000000LL) << "a session command does not restart the countdown";
    EXPECT_GT(state.remaining, 0) << "nor does it end it";

    EXPECT_EQ(ResultBlock(false, "8", Message("A: b").size()), client.Exchange(Message("A: b")));
    ASSERT_TRUE(host.Service().WaitQuiet(Timeout));
    ASSERT_TRUE(Testing::QueryTimer(timer, state));
    EXPECT_GT(state.remaining, 190 * 1000000LL) << "a message restarts the countdown";
    LARGE_INTEGER soon;
    soon.QuadPart = -60 * 10000000LL;

    // A message that fails to classify restarts it too: it was a message.
    ASSERT_TRUE(SetWaitableTimer(timer, &soon, 0, nullptr, nullptr, FALSE));
    EXPECT_EQ("Error\r\nForced failure", client.Exchange(Message("X-Test-Classify: fail")));
    ASSERT_TRUE(host.Service().WaitQuiet(Timeout));
    ASSERT_TRUE(Testing::QueryTimer(timer, state));
    EXPECT_GT(state.remaining, 190 * 1000000LL);
}

// The idle countdown cannot end the service while a classification runs (its answer would be
// lost); it starts again once the classification has ended.
TEST(ServiceClientTest, IdleCountdownIsHeldWhileAClassificationRuns)
{
    const DWORD IdleTimeout = 1500;
    AntispamPipeHost host(TestName(), IdleTimeout);
    ASSERT_TRUE(host.Listen());
    HANDLE timer = host.Service().GetIdleTimer();
    ASSERT_NE(nullptr, timer);
    const std::string meeting = "idle-" + std::to_string(GetCurrentProcessId());
    const std::string message = Message("Subject: held\r\nX-Test-Meet: " + meeting);

    TextClient client;
    ASSERT_TRUE(client.Connect(host.PipeName(), Timeout)) << client.LastError();
    ASSERT_TRUE(client.Send(message));
    // The classification waits in the classifier once it has made its meeting's first event.
    const Testing::MeetingWait began = Testing::WaitForMeetingToBegin(meeting, timer);
    ASSERT_NE(Testing::MeetingWait::WatchFired, began) << "fired before the classification began";
    ASSERT_EQ(Testing::MeetingWait::Begun, began);
    // The wait is 2500 ms, longer than the 1500 ms countdown, so the timer would have fired had
    // the running classification not held it.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(timer, IdleTimeout + 1000))
        << "fired during the classification";

    Rfc822Classifier partner(1);
    ASSERT_NE(0u, partner.Classify(Message("X-Test-Meet: " + meeting).c_str()))
        << CoreStringText(partner.GetLastError());
    EXPECT_EQ(ResultBlock(false, "4294967295", message.size()), client.Read());
    // Once the answer is out, the countdown starts again and fires within the 30 seconds.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(timer, 30000)) << "the countdown did not start again";
}

}  // namespace
