#include "coordinator/GetSessionIDRequestHandler.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/ListenerTestHost.h"
#include "coordinator/SessionLoginDouble.h"
#include "protocol/GetSessionIDResponseMessage.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

TEST(GetSessionIDRequestHandlerTest, HeldSessionIsAnsweredWithItsIdAndKey)
{
    SessionLoginDouble session;
    OutputCapture capture;
    ListenerHost host(&session);
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Notifier"), answer));

    ASSERT_EQ(Result::Answer, connection.Exchange(BareRecord(14, 8), answer));
    GetSessionIDResponseMessage response;
    ASSERT_TRUE(response.FromRecord(answer.data(), static_cast<uint32_t>(answer.size())));
    EXPECT_EQ(session.sessionId, response.GetSessionId());
    EXPECT_EQ(0, memcmp(session.key, response.GetKey(), 16));
    EXPECT_EQ(1, session.calls);
    connection.Close();
    host.Stop();
    capture.Finish();
}

TEST(GetSessionIDRequestHandlerTest, LoginStatusesPassThroughAsErrorsWithEmptyText)
{
    SessionLoginDouble session;
    OutputCapture capture;
    ListenerHost host(&session);
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Notifier"), answer));

    struct Row
    {
        const char* label;
        uint32_t status;
    };
    const Row rows[] = {
        {"no Login server", 11}, {"no credential component", 10}, {"credentials not filled", 5},
        {"challenge failed", 13}, {"other HTTP status", 21},     {"HTTP 400", 23},
        {"no answer or 503", 24}, {"HTTP 408", 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        session.status = row.status;
        ASSERT_EQ(Result::Answer, connection.Exchange(BareRecord(14, 8), answer));
        uint32_t code = 0;
        std::wstring text = L"unset";
        ASSERT_TRUE(ReadError(answer, code, text));
        EXPECT_EQ(row.status, code);
        EXPECT_EQ(L"", text);
    }
    connection.Close();
    host.Stop();
    capture.Finish();
}

TEST(GetSessionIDRequestHandlerTest, WithoutServiceThereIsNoAnswer)
{
    OutputCapture capture;
    ListenerHost host(nullptr);
    ASSERT_TRUE(host.Start());
    Connection connection;
    ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, connection.Exchange(RegisterRecord("Notifier"), answer));
    ASSERT_TRUE(connection.SendRecord(BareRecord(14, 8)));
    EXPECT_EQ(Result::NoAnswer, connection.ReadRecord(NoAnswerMilliseconds, answer));
    connection.Close();
    host.Stop();
    const std::string out = capture.Finish();
    EXPECT_EQ(1u, CountOf(out, "ERROR - HandleRequest failed\r\n")) << out;
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
