/*
 * Tests how the registration request handles its name. A name longer than 32 characters is cut,
 * whether it is set in the constructor or parsed from a record. A null name becomes empty. In the
 * 44-byte record, every byte after the name stays zero. Each record from ToRecord is given back
 * with FreeRecord.
 */
#include "protocol/RegisterClientRequestMessage.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/HexBytes.h"

namespace {

using Tollbeck::RegisterClientRequestMessage;

TEST(RegisterClientRequestMessageTest, NameIsCutToThirtyTwoCharacters)
{
    struct Row
    {
        const char* label;
        const char* name;
        const char* expected;
    };
    // The exactly-32 row keeps every character; the 40-character row keeps only the first 32,
    // because SetName copies at most strnlen(source, 32) bytes.
    static const Row rows[] = {
        {"module name", "Updater", "Updater"},
        {"null", nullptr, ""},
        {"empty", "", ""},
        {"exactly 32", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {"40 characters", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        RegisterClientRequestMessage message(row.name);
        EXPECT_STREQ(row.expected, message.GetName());
        uint8_t* record = message.ToRecord();
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(44u, Tollbeck::GetRecordSize(record));
        EXPECT_EQ(0, std::memcmp(record + 8, row.expected, std::strlen(row.expected)));
        // Everything behind the name, bytes 41 to 43 included, stays zero.
        for (size_t i = 8 + std::strlen(row.expected); i < 44; ++i)
            ASSERT_EQ(0, record[i]) << "byte " << i;
        Tollbeck::FreeRecord(record);
        message.Clear();
    }
}

TEST(RegisterClientRequestMessageTest, NameFieldWithoutNulGivesThirtyTwoCharacters)
{
    // All 33 name bytes and the three bytes behind them are letters: no NUL anywhere.
    std::vector<uint8_t> bytes = Testing::HexBytes("5541 0200 2c000000");
    // i runs over bytes 8 to 43, filling them with a to z and then a to j. The 33rd name byte is
    // therefore 'g', and FromRecord's 32-byte copy ends at 'f'.
    for (int i = 0; i < 36; ++i)
        bytes.push_back(static_cast<uint8_t>('a' + i % 26));
    // Starting from "old" shows that FromRecord replaces a name the constructor already set.
    RegisterClientRequestMessage message("old");
    ASSERT_TRUE(message.FromRecord(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_STREQ("abcdefghijklmnopqrstuvwxyzabcdef", message.GetName());
    EXPECT_EQ(32u, std::strlen(message.GetName()));
    message.Clear();
}

TEST(RegisterClientRequestMessageTest, FromRecordReplacesALongerName)
{
    // A 32-character name comes first so that a leftover tail would show: SetName zeroes all 33
    // bytes before copying the shorter name.
    RegisterClientRequestMessage message("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    std::vector<uint8_t> bytes = Testing::HexBytes("5541 0200 2c000000 53657276696365");
    // Padding with zeros to 44 bytes gives the name its NUL and the record the full size that
    // CheckRecord demands.
    bytes.resize(44, 0);
    ASSERT_TRUE(message.FromRecord(bytes.data(), 44));
    EXPECT_STREQ("Service", message.GetName());
    message.Clear();
}

}  // namespace
