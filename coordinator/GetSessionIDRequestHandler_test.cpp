/*
 * Drives GetSessionIDRequestHandler over a hosted pipe connection backed by a login double. A held
 * session is answered with the double's id and key. Any other status comes back as an error record
 * carrying that code and an empty text. A connection without a service gets no answer, only a
 * printed error line.
 */
#include "coordinator/GetSessionIDRequestHandler.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/GetSessionIDResponseMessage.h"
#include "testing/ListenerTestHost.h"
#include "testing/SessionLoginDouble.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

TEST(GetSessionIDRequestHandlerTest, HeldSessionIsAnsweredWithItsIdAndKey)
{
    SessionLoginDouble session;
    HostedConnection hosted(&session);
    ASSERT_TRUE(hosted.StartAndRegister("Notifier"));
    std::vector<uint8_t> answer;

    // The double's default status is the held session, so this single exchange gets the session
    // response.
    ASSERT_EQ(Result::Answer, hosted.connection.Exchange(BareRecord(14, 8), answer));
    GetSessionIDResponseMessage response;
    ASSERT_TRUE(response.FromRecord(answer.data(), static_cast<uint32_t>(answer.size())));
    EXPECT_EQ(session.sessionId, response.GetSessionId());
    EXPECT_EQ(0, memcmp(session.key, response.GetKey(), 16));
    // One request makes exactly one Login call.
    EXPECT_EQ(1, session.calls);
    hosted.Finish();
}

TEST(GetSessionIDRequestHandlerTest, LoginStatusesPassThroughAsErrorsWithEmptyText)
{
    SessionLoginDouble session;
    HostedConnection hosted(&session);
    ASSERT_TRUE(hosted.StartAndRegister("Notifier"));
    std::vector<uint8_t> answer;

    struct Row
    {
        const char* label;
        uint32_t status;
    };
    // The handler passes any status other than 1 through unchanged, so each row checks that
    // pass-through for one code.
    const Row rows[] = {
        {"no Login server", 11},       {"no credential component", 10},
        {"credentials not filled", 5}, {"challenge failed", 13},
        {"other HTTP status", 21},     {"HTTP 400", 23},
        {"no answer or 503", 24},      {"HTTP 408", 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        session.status = row.status;
        ASSERT_EQ(Result::Answer, hosted.connection.Exchange(BareRecord(14, 8), answer));
        uint32_t code = 0;
        // The text starts out non-empty, so an output the read leaves untouched cannot pass the
        // empty-text check.
        std::wstring text = L"unset";
        ASSERT_TRUE(ReadError(answer, code, text));
        EXPECT_EQ(row.status, code);
        EXPECT_EQ(L"", text);
    }
    hosted.Finish();
}

TEST(GetSessionIDRequestHandlerTest, WithoutServiceThereIsNoAnswer)
{
    HostedConnection hosted(nullptr);
    ASSERT_TRUE(hosted.StartAndRegister("Notifier"));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(hosted.connection.SendRecord(BareRecord(14, 8)));
    // Handle gives false with no response, so the client times out waiting and never reads a
    // record.
    EXPECT_EQ(Result::NoAnswer, hosted.connection.ReadRecord(NoAnswerMilliseconds, answer));
    const std::string out = hosted.Finish();
    EXPECT_EQ(1u, CountOf(out, "ERROR - HandleRequest failed\r\n")) << out;
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
