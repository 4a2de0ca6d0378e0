/*
 * Checks that the session answer copies its key and keeps id and key when FromRecord refuses. It
 * also checks that it reads both fields from a record, and that Clear or a null key leaves 16 zero
 * bytes.
 */
#include "protocol/GetSessionIDResponseMessage.h"

#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/HexBytes.h"

namespace {

using Testing::ToHex;
using Tollbeck::GetSessionIDResponseMessage;

const uint8_t Key[16] = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(GetSessionIDResponseMessageTest, ClearZeroesTheKeyAndKeepsTheId)
{
    GetSessionIDResponseMessage message(0x1122334455667788ull, Key);
    EXPECT_EQ(ToHex(Key, 16), ToHex(message.GetKey(), 16));
    message.Clear();
    // Sixteen zero bytes print as 32 '0' characters.
    EXPECT_EQ(std::string(32, '0'), ToHex(message.GetKey(), 16));
    EXPECT_EQ(0x1122334455667788ull, message.GetSessionId());
}

TEST(GetSessionIDResponseMessageTest, RecordOfAnotherTypeLeavesIdAndKeyThenClearStillWipes)
{
    GetSessionIDResponseMessage message(77, Key);
    // A register answer padded to 32 bytes: long enough, but the wrong type.
    std::vector<uint8_t> bytes = Testing::HexBytes("5541 0300 20000000 02000000 00000000");
    // HexBytes gives 16 bytes whose size field says 0x20 = 32. Padding to 32 bytes with 0xEE makes
    // the length check pass, so only the type can refuse this record.
    bytes.resize(32, 0xEE);
    EXPECT_FALSE(message.FromRecord(bytes.data(), 32));
    EXPECT_EQ(77u, message.GetSessionId());
    EXPECT_EQ(ToHex(Key, 16), ToHex(message.GetKey(), 16));
    message.Clear();
    EXPECT_EQ(std::string(32, '0'), ToHex(message.GetKey(), 16));
}

// The id bytes ef cd ab 89 67 45 23 01 read back as 0x0123456789abcdef, low byte first, and the
// key follows at offset 16.
TEST(GetSessionIDResponseMessageTest, FromRecordReadsIdAndKey)
{
    const std::vector<uint8_t> bytes =
        Testing::HexBytes("5541 0f00 20000000 efcdab8967452301 00112233445566778899aabbccddeeff");
    GetSessionIDResponseMessage message;
    ASSERT_TRUE(message.FromRecord(bytes.data(), 32));
    EXPECT_EQ(0x0123456789abcdefull, message.GetSessionId());
    EXPECT_EQ("00112233445566778899aabbccddeeff", ToHex(message.GetKey(), 16));
    message.Clear();
}

TEST(GetSessionIDResponseMessageTest, NullKeyGivesZeros)
{
    // A null key pointer skips the memcpy, which leaves the zeros that key() gave.
    GetSessionIDResponseMessage message(5, nullptr);
    EXPECT_EQ(std::string(32, '0'), ToHex(message.GetKey(), 16));
    EXPECT_EQ(5u, message.GetSessionId());
}

}  // namespace
