/*
 * Tests the record helpers: allocation and header layout, wiping of the whole heap block, the
 * fixed key pair, and the size checks behind every FromRecord. Records read by IsWholeRecord and
 * FindTextEnd sit at the end of a readable page, so a read past the given bytes faults. Table rows
 * pair hex bytes with the expected answer. Where an out-parameter is involved, it is preset to a
 * marker that must survive a false answer.
 */
#include "protocol/MessageRecord.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

namespace {

using Testing::HexBytes;
using Testing::ToHex;

TEST(MessageRecordTest, AllocateRecordWritesTheHeaderAndZeroesThePayload)
{
    uint8_t* record = Tollbeck::AllocateRecord(44, 2);
    ASSERT_NE(nullptr, record);
    // 44 is 0x2c: magic 0x4155 stored low byte first as 5541, type 2 as 0200, size as 2c000000.
    EXPECT_EQ("554102002c000000", ToHex(record, 8));
    for (int i = 8; i < 44; ++i)
        ASSERT_EQ(0, record[i]) << "payload byte " << i;
    EXPECT_EQ(0x4155, Tollbeck::GetRecordMagic(record));
    EXPECT_EQ(2, Tollbeck::GetRecordType(record));
    EXPECT_EQ(44u, Tollbeck::GetRecordSize(record));
    // The block may be larger than asked for, which is why WipeRecord goes by HeapSize.
    EXPECT_GE(HeapSize(GetProcessHeap(), 0, record), static_cast<SIZE_T>(44));
    Tollbeck::FreeRecord(record);
}

TEST(MessageRecordTest, AllocateRecordBelowTheHeaderAnswersNull)
{
    // Writing the 8-byte header into a shorter block would run past it.
    for (uint32_t size = 0; size < 8; ++size) {
        SCOPED_TRACE(size);
        // Sizes 0 to 7 are refused before any allocation; 8 is the smallest record, a bare header.
        EXPECT_EQ(nullptr, Tollbeck::AllocateRecord(size, 0));
    }
    uint8_t* smallest = Tollbeck::AllocateRecord(8, 0xFFFF);
    ASSERT_NE(nullptr, smallest);
    EXPECT_EQ("5541ffff08000000", ToHex(smallest, 8));
    Tollbeck::FreeRecord(smallest);
}

TEST(MessageRecordTest, WipeRecordZeroesTheWholeHeapBlock)
{
    uint8_t* record = Tollbeck::AllocateRecord(44, 2);
    ASSERT_NE(nullptr, record);
    const SIZE_T blockSize = HeapSize(GetProcessHeap(), 0, record);
    ASSERT_NE(static_cast<SIZE_T>(-1), blockSize);
    // Content in the slack behind the size field as well, which a wipe of 44 bytes would miss.
    std::memset(record, 0xA5, blockSize);
    Tollbeck::WipeRecord(record);
    for (SIZE_T i = 0; i < blockSize; ++i)
        ASSERT_EQ(0, record[i]) << "byte " << i << " of " << blockSize;
    Tollbeck::FreeRecord(record);
}

TEST(MessageRecordTest, FreeRecordAndWipeRecordAcceptNull)
{
    Tollbeck::WipeRecord(nullptr);
    Tollbeck::FreeRecord(nullptr);
    SUCCEED();
}

TEST(MessageRecordTest, ProtocolKeyAndIVAreTheFixedPair)
{
    EXPECT_EQ("3f9a1c7e5b2d4086a1e3c5f7092b4d6f",
              ToHex(Tollbeck::ProtocolKey, sizeof(Tollbeck::ProtocolKey)));
    EXPECT_EQ("c4e2a08664f21d3b5a7c9e0b1d3f5a71", ToHex(Tollbeck::ProtocolIV, sizeof(Tollbeck::ProtocolIV)));
}

TEST(MessageRecordTest, IsWholeRecordComparesTheSizeFieldWithTheAvailableBytes)
{
    struct Row
    {
        const char* label;
        const char* bytes;
        uint32_t available;
        bool whole;
    };
    // The available count always equals the hex length, as asserted below, so rows differ in the
    // size field. Sizes 7, 0, 9 and ffffffff against 8 bytes fail, while 8 against 16 holds and
    // the surplus is ignored.
    static const Row rows[] = {
        {"header only, size 8", "5541 0000 08000000", 8, true},
        {"size below the header", "5541 0000 07000000", 8, false},
        {"size 0", "5541 0000 00000000", 8, false},
        {"size above the available bytes", "5541 0000 09000000", 8, false},
        {"size far above", "5541 0000 ffffffff", 8, false},
        {"fewer bytes than a header", "5541 0000 0800 00", 7, false},
        {"no bytes", "", 0, false},
        {"shorter size than available", "5541 0300 08000000 0000000000000000", 16, true},
        {"bad magic is not this check's business", "0000 0000 08000000", 8, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> bytes = HexBytes(row.bytes);
        ASSERT_EQ(row.available, bytes.size());
        // At the end of a readable page: a check that read past `available` would crash.
        Testing::GuardPageBuffer guard(64);
        const uint8_t* record = guard.Place(bytes.data(), bytes.size());
        EXPECT_EQ(row.whole, Tollbeck::IsWholeRecord(record, row.available));
    }
    // Null is answered before the header is read, whatever `available` says.
    EXPECT_FALSE(Tollbeck::IsWholeRecord(nullptr, 100));
}

TEST(MessageRecordTest, CheckRecordRequiresTypeAndMinimumSize)
{
    const std::vector<uint8_t> bytes = HexBytes("5541 0300 10000000 02000000 00000000");
    // The record is type 3 with size 16: asking for type 2, a minimum of 17, or only 15 available
    // bytes each breaks one condition.
    EXPECT_TRUE(Tollbeck::CheckRecord(bytes.data(), 16, 3, 16));
    EXPECT_FALSE(Tollbeck::CheckRecord(bytes.data(), 16, 2, 16));
    EXPECT_FALSE(Tollbeck::CheckRecord(bytes.data(), 16, 3, 17));
    EXPECT_FALSE(Tollbeck::CheckRecord(bytes.data(), 15, 3, 8));
}

TEST(MessageRecordTest, TextRecordSizeRefusesSizesBeyond32Bits)
{
    struct Row
    {
        const char* label;
        uint32_t fixedSize;
        uint64_t units;
        bool fits;
        uint32_t size;
    };
    // The size is fixedSize plus two bytes per unit: 22 + 2 × 7 = 36 and 14 + 2 × 19 = 52.
    static const Row rows[] = {
        {"no text", 22, 0, true, 22},
        {"Running", 22, 7, true, 36},
        {"error text", 14, 19, true, 52},
        {"largest that fits", 22, (0xFFFFFFFFull - 22) / 2, true, 0xFFFFFFFF - 1},
        {"one unit more wraps in 32 bits", 22, (0xFFFFFFFFull - 22) / 2 + 1, false, 0},
        {"error text wrapping", 14, 0x80000000ull, false, 0},
        {"absurd length", 14, 0xFFFFFFFFFFFFFFFFull, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // 12345 is a marker: a false answer must leave size unwritten.
        uint32_t size = 12345;
        EXPECT_EQ(row.fits, Tollbeck::TextRecordSize(row.fixedSize, row.units, size));
        EXPECT_EQ(row.fits ? row.size : 12345u, size);
    }
}

TEST(MessageRecordTest, FindTextEndLooksOnlyInsideTheRecord)
{
    struct Row
    {
        const char* label;
        const char* bytes;
        uint32_t offset;
        bool found;
        uint32_t units;
    };
    // Offset 12 follows the 8-byte header and one 4-byte field. The size field bounds the search:
    // 0x10 = 16 leaves pairs at 12 and 14 only, so a NUL at 16 is not seen, and with offset 20 and
    // size 20 no pair is tested.
    static const Row rows[] = {
        {"empty text", "5541 0100 0e000000 0e000000 0000", 12, true, 0},
        {"two units", "5541 0100 12000000 00000000 4100 4200 0000", 12, true, 2},
        {"NUL missing", "5541 0100 10000000 00000000 4100 4200", 12, false, 0},
        {"odd byte where the NUL should be", "5541 0100 0f000000 00000000 4100 00", 12, false, 0},
        {"NUL behind the size field is not seen", "5541 0100 10000000 00000000 4100 4200 0000", 12, false, 0},
        {"zero bytes straddling units are no NUL", "5541 0100 12000000 00000000 4100 0042 0000", 12, true, 2},
        {"offset at the size field", "5541 1200 14000000 00000000 00000000 00000000", 20, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::vector<uint8_t> bytes = HexBytes(row.bytes);
        Testing::GuardPageBuffer guard(64);
        const uint8_t* record = guard.Place(bytes.data(), bytes.size());
        // 777 marks units as unwritten whenever the answer is false.
        uint32_t units = 777;
        EXPECT_EQ(row.found, Tollbeck::FindTextEnd(record, row.offset, units));
        EXPECT_EQ(row.found ? row.units : 777u, units);
    }
}

}  // namespace
