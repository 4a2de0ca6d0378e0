/*
 * Checks which answers RepeatedRequestClient::Exchange accepts from a message echo built with the
 * 12-byte text "Result\r\nbody". Each table row gets its own pipe and connects once; an accepted
 * row then exchanges a second time on the same connection.
 */
#include "testing/RepeatedRequestClient.h"

#include "core/win32/Windows.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/MessageEcho.h"

namespace Testing {
namespace {

struct Case
{
    const char* name;
    size_t answerLength;
    const char* start;
    bool accepted;
};

TEST(RepeatedRequestClientTest, AnAnswerCountsOnlyWithItsLengthAndItsBeginning)
{
    // "Result\r\nbody" is 6 + 2 + 4 = 12 bytes, so 11 and 13 fail on length alone. The 21-byte
    // beginning fails on the size check before memcmp runs.
    const Case cases[] = {
        {"LengthAndAnyBeginning", 12, "", true},
        {"LengthAndBeginning", 12, "Result\r\n", true},
        {"WholeAnswerAsBeginning", 12, "Result\r\nbody", true},
        {"ShorterLength", 11, "", false},
        {"LongerLength", 13, "", false},
        {"OtherBeginning", 12, "Error\r\n", false},
        {"BeginningLongerThanTheAnswer", 12, "Result\r\nbody and more", false},
    };
    const std::vector<uint8_t> request = {'m', 'a', 'i', 'l'};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The process id and the row name make each pipe name distinct, so rows and concurrent
        // test processes do not meet on one pipe.
        MessageEcho echo(L"\\\\.\\pipe\\Vantrel Repeated Request Test-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::wstring(row.name, row.name + strlen(row.name)),
                         "Result\r\nbody");
        ASSERT_TRUE(echo.Start());
        RepeatedRequestClient client(echo.Name(), request, row.answerLength, row.start);
        ASSERT_TRUE(client.Prepare());
        EXPECT_EQ(row.accepted, client.Exchange());
        if (row.accepted) {
            EXPECT_TRUE(client.Exchange()) << "the same request again, on the same connection";
        }
    }
}

}  // namespace
}  // namespace Testing
