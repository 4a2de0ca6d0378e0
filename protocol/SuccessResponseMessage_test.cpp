/*
 * Checks the success response's 8-byte record and which byte runs FromRecord accepts.
 */
#include "protocol/SuccessResponseMessage.h"

#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/HexBytes.h"

namespace {

using Tollbeck::SuccessResponseMessage;

TEST(SuccessResponseMessageTest, RecordIsTheBareHeader)
{
    SuccessResponseMessage message;
    uint8_t* record = message.ToRecord();
    ASSERT_NE(nullptr, record);
    // The header's last four bytes are the little-endian size, here 8.
    EXPECT_EQ(Testing::ToHex(Testing::HexBytes("5541 0000 08000000")), Testing::ToHex(record, 8));
    Tollbeck::FreeRecord(record);
}

TEST(SuccessResponseMessageTest, FromRecordTakesOnlyItsOwnWholeRecord)
{
    struct Row
    {
        const char* label;
        const char* bytes;
        bool accepted;
    };
    // The size field at offset 4 must be at least 8 and no more than the bytes on hand: 0x0a
    // covers two trailing bytes and passes, 0x06 is below the header, and 0x10 runs past the 10
    // bytes given; bytes after the record are ignored.
    static const Row rows[] = {
        {"own type", "5541 0000 08000000", true},
        {"own type with trailing bytes", "5541 0000 08000000 0102", true},
        {"size field covering trailing bytes", "5541 0000 0a000000 0102", true},
        {"other type", "5541 0e00 08000000", false},
        {"size field below the header", "5541 0000 06000000", false},
        {"size field above the bytes", "5541 0000 10000000", false},
        {"short header", "5541 0000 0800", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> bytes = Testing::HexBytes(row.bytes);
        SuccessResponseMessage message;
        EXPECT_EQ(row.accepted, message.FromRecord(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
}

}  // namespace
