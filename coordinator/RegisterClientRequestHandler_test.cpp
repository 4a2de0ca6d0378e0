/*
 * Drives RegisterClientRequestHandler through a real listener host and pipe connection. Each row
 * opens a new connection, sends its registration record and checks that the answer parses with
 * status 2 and the handler's Flag. Console output is captured for the whole run and checked only
 * after the host stops, and each row's line must appear exactly once.
 */
#include "coordinator/RegisterClientRequestHandler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/RegisterClientResponseMessage.h"
#include "testing/ListenerTestHost.h"

namespace Tollbeck {
namespace Service {
namespace {

using namespace TestHost;
using Result = Testing::PipeExchange::Result;

TEST(RegisterClientRequestHandlerTest, AnyNameIsRegisteredWithStatusTwo)
{
    OutputCapture capture;
    ListenerHost host;
    ASSERT_TRUE(host.Start());

    // A name field of 32 characters without a NUL, and one that is all zeros.
    std::vector<uint8_t> full = RegisterRecord("");
    for (int i = 0; i < 32; ++i)
        full[8 + i] = static_cast<uint8_t>('A' + i % 26);
    struct Row
    {
        const char* label;
        std::vector<uint8_t> record;
        const char* line;
    };
    const Row rows[] = {
        {"Updater", RegisterRecord("Updater"), "RegisterClientRequestHandler() Module=Updater\r\n"},
        {"empty name", BareRecord(2, 44), "RegisterClientRequestHandler() Module=\r\n"},
        {"32 characters", full, "RegisterClientRequestHandler() Module=ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF\r\n"},
        {"backslash", RegisterRecord("a\\b"), "RegisterClientRequestHandler() Module=a\\b\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Connection connection;
        // A new connection for each row, with a 10-second limit on connecting.
        ASSERT_TRUE(connection.Connect(host.Name(), 10000)) << connection.LastError();
        std::vector<uint8_t> answer;
        ASSERT_EQ(Result::Answer, connection.Exchange(row.record, answer));
        RegisterClientResponseMessage response;
        ASSERT_TRUE(response.FromRecord(answer.data(), static_cast<uint32_t>(answer.size())));
        EXPECT_EQ(2u, response.GetStatus());
        EXPECT_EQ(RegisterClientRequestHandler::Flag, response.GetFlag());
    }
    // The captured output is read only after the host has stopped.
    host.Stop();
    const std::string out = capture.Finish();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Exactly once: each request prints its line a single time.
        EXPECT_EQ(1u, CountOf(out, row.line)) << out;
    }
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
