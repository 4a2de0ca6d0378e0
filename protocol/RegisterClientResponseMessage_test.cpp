/*
 * Checks the registration answer in both directions. A registered answer with flag 1 is compared
 * to its expected bytes, and a hand-built record is parsed into a message that starts at its
 * default zeros.
 */
#include "protocol/RegisterClientResponseMessage.h"

#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/HexBytes.h"

namespace {

using Tollbeck::RegisterClientResponseMessage;

TEST(RegisterClientResponseMessageTest, RegisteredAnswerRecord)
{
    RegisterClientResponseMessage message(RegisterClientResponseMessage::RegisteredStatus, 1);
    uint8_t* record = message.ToRecord();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ("5541030010000000"
              "02000000"
              "01000000",
              Testing::ToHex(record, 16));
    Tollbeck::FreeRecord(record);
    message.Clear();
}

TEST(RegisterClientResponseMessageTest, FromRecordReadsStatusAndFlag)
{
    // Status 5 is not RegisteredStatus: FromRecord copies any status value without judging it.
    const std::vector<uint8_t> bytes = Testing::HexBytes("5541 0300 10000000 05000000 78563412");
    RegisterClientResponseMessage message;
    EXPECT_EQ(0u, message.GetStatus());
    EXPECT_EQ(0u, message.GetFlag());
    ASSERT_TRUE(message.FromRecord(bytes.data(), 16));
    EXPECT_EQ(5u, message.GetStatus());
    EXPECT_EQ(0x12345678u, message.GetFlag());
    message.Clear();
}

}  // namespace
