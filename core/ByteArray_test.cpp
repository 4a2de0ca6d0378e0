/*
 * Tests ByteArray against its header's promises: exact-size heap buffers, zeroed growth,
 * hexadecimal parsing, copies including from its own buffer, and Wipe. Contents are compared as
 * lower-case hex text.
 */
#include "core/ByteArray.h"

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

namespace Core {
namespace {

using Testing::ToHex;

// Renders the array as lower-case hex through its public length and data, so an empty array gives
// an empty string.
std::string Hex(const ByteArray& bytes)
{
    return ToHex(bytes.data, static_cast<size_t>(bytes.length));
}

// Sets the array to the bytes of a hex text; an empty text frees the buffer through SetLength(0).
void Fill(ByteArray& bytes, const char* hex)
{
    std::vector<uint8_t> content = Testing::HexBytes(hex);
    ASSERT_TRUE(bytes.SetLength(static_cast<int32_t>(content.size())));
    if (!content.empty()) {
        memcpy(bytes.data, content.data(), content.size());
    }
}

// These fail the build if ByteArray gains a copy, which would leave two owners of one heap block.
static_assert(!std::is_copy_constructible<ByteArray>::value, "a copy would free the buffer twice");
static_assert(!std::is_copy_assignable<ByteArray>::value, "a copy would free the buffer twice");

TEST(ByteArrayTest, DefaultIsEmptyOnTheProcessHeap)
{
    ByteArray bytes;
    EXPECT_EQ(0, bytes.length);
    EXPECT_EQ(nullptr, bytes.data);
    EXPECT_EQ(GetProcessHeap(), bytes.heap);
}

TEST(ByteArrayTest, SetLengthZeroOnEmptyAnswersTrue)
{
    ByteArray bytes;
    EXPECT_TRUE(bytes.SetLength(0));
    EXPECT_EQ(0, bytes.length);
    EXPECT_EQ(nullptr, bytes.data);
}

TEST(ByteArrayTest, SetLengthAllocatesZeroedBytesOnTheHeap)
{
    ByteArray bytes;
    ASSERT_TRUE(bytes.SetLength(4));
    EXPECT_EQ(4, bytes.length);
    ASSERT_NE(nullptr, bytes.data);
    EXPECT_EQ("00000000", Hex(bytes));
    // Exactly the bytes asked for, no spare room.
    EXPECT_EQ(4u, HeapSize(bytes.heap, 0, bytes.data));
}

struct ResizeRow
{
    const char* label;
    const char* before;
    int32_t newLength;
    bool expected;
    const char* after;
};

// Each row fills the array, resizes it, and checks the answer, the content and the length. It also
// checks that the heap block stays exactly that size or is freed.
TEST(ByteArrayTest, SetLengthKeepsBytesThatRemain)
{
    const ResizeRow rows[] = {
        {"shrink keeps the first bytes", "01020304", 2, true, "0102"},
        {"growth zero-fills the new bytes", "a1b2", 6, true, "a1b200000000"},
        {"same length changes nothing", "0a0b0c", 3, true, "0a0b0c"},
        {"zero frees", "0a0b0c", 0, true, ""},
        {"negative is refused", "0a0b0c", -1, false, "0a0b0c"},
        {"negative on empty is refused", "", -5, false, ""},
    };
    for (const ResizeRow& row : rows) {
        SCOPED_TRACE(row.label);
        ByteArray bytes;
        Fill(bytes, row.before);
        EXPECT_EQ(row.expected, bytes.SetLength(row.newLength));
        EXPECT_EQ(row.after, Hex(bytes));
        EXPECT_EQ(static_cast<int32_t>(strlen(row.after) / 2), bytes.length);
        if (bytes.length == 0) {
            EXPECT_EQ(nullptr, bytes.data);
        } else {
            EXPECT_EQ(static_cast<SIZE_T>(bytes.length), HeapSize(bytes.heap, 0, bytes.data));
        }
    }
}

// Shrinking to 2 drops six ff bytes, and growing back to 8 must give zeros, not the old bytes.
TEST(ByteArrayTest, GrowAfterShrinkZeroesTheRegrownBytes)
{
    ByteArray bytes;
    Fill(bytes, "ffffffffffffffff");
    ASSERT_TRUE(bytes.SetLength(2));
    ASSERT_TRUE(bytes.SetLength(8));
    EXPECT_EQ("ffff000000000000", Hex(bytes));
}

struct ParseHexRow
{
    const char* label;
    const char* before;  // content of the array before parsing
    const char* text;
    bool expected;
    const char* after;
};

// A bad pair stops decoding after the array is already resized. "0a0G11" on an empty array keeps
// 0a and leaves the rest zero, while "aa  bb" over 112233 keeps the old 22 and 33, since the
// length is unchanged.
TEST(ByteArrayTest, ParseHex)
{
    const ParseHexRow rows[] = {
        {"mixed case", "", "0aFF", true, "0aff"},
        {"all digits", "", "0123456789abcdefABCDEF", true, "0123456789abcdefabcdef"},
        {"empty text empties", "0102", "", true, ""},
        {"null text empties", "0102", nullptr, true, ""},
        {"odd length leaves data untouched", "0102", "abc", false, "0102"},
        {"single digit leaves data untouched", "", "a", false, ""},
        {"a pair holding G", "", "0G", false, "00"},
        {"bad pair keeps earlier bytes", "", "0a0G11", false, "0a0000"},
        {"bad pair over old bytes keeps theirs", "112233", "aa  bb", false, "aa2233"},
        {"blank is not a digit", "", " 1", false, "00"},
        {"sign is not a digit", "", "-1", false, "00"},
        {"resizes to the text", "010203040506", "ffee", true, "ffee"},
    };
    for (const ParseHexRow& row : rows) {
        SCOPED_TRACE(row.label);
        ByteArray bytes;
        Fill(bytes, row.before);
        EXPECT_EQ(row.expected, ByteArray::ParseHex(row.text, bytes));
        EXPECT_EQ(row.after, Hex(bytes));
    }
}

// The text ends at the page guard, so reading a byte past the terminator would fault. The odd text
// must be refused from its length alone, leaving the earlier bytes.
TEST(ByteArrayTest, ParseHexReadsNoFurtherThanTheTerminator)
{
    const char text[] = "0aFF";
    Testing::GuardPageBuffer page(sizeof(text));
    const char* placed = reinterpret_cast<const char*>(page.Place(text, sizeof(text)));
    ASSERT_NE(nullptr, placed);
    ByteArray bytes;
    EXPECT_TRUE(ByteArray::ParseHex(placed, bytes));
    EXPECT_EQ("0aff", Hex(bytes));
    const char odd[] = "0aF";
    Testing::GuardPageBuffer oddPage(sizeof(odd));
    EXPECT_FALSE(ByteArray::ParseHex(reinterpret_cast<const char*>(oddPage.Place(odd, sizeof(odd))), bytes));
    EXPECT_EQ("0aff", Hex(bytes));
}

TEST(ByteArrayTest, HexConstructor)
{
    ByteArray key("3f9a1c7e5b2d4086a1e3c5f7092b4d6f");
    EXPECT_EQ(16, key.length);
    EXPECT_EQ("3f9a1c7e5b2d4086a1e3c5f7092b4d6f", Hex(key));
    EXPECT_EQ(GetProcessHeap(), key.heap);

    // An odd-length text fails ParseHex before resizing, so the constructed array stays empty.
    ByteArray odd("abc");
    EXPECT_EQ(0, odd.length);
    EXPECT_EQ(nullptr, odd.data);

    // The bad pair zz stops decoding after the resize to 3 bytes, leaving 01 then zeros.
    ByteArray bad("01zz03");
    EXPECT_EQ("010000", Hex(bad));

    ByteArray none(nullptr);
    EXPECT_EQ(0, none.length);
}

struct CopyRow
{
    const char* label;
    const char* before;
    const char* source;
    int32_t count;  // -1: the source's length
    int expected;
    const char* after;
};

// A count of -1 in a row means the whole source. The negative-count row passes -3 itself and must
// leave the array as it was.
TEST(ByteArrayTest, CopyFrom)
{
    const CopyRow rows[] = {
        {"into empty", "", "010203", -1, 1, "010203"},
        {"same length", "aabbcc", "010203", -1, 1, "010203"},
        {"shorter", "aabbccdd", "0102", -1, 1, "0102"},
        {"longer", "aa", "01020304", -1, 1, "01020304"},
        {"zero frees", "aabb", "", 0, 1, ""},
        {"part of the source", "", "01020304", 2, 1, "0102"},
        {"negative count", "aabb", "0102", -3, 0, "aabb"},
    };
    for (const CopyRow& row : rows) {
        SCOPED_TRACE(row.label);
        ByteArray bytes;
        Fill(bytes, row.before);
        std::vector<uint8_t> source = Testing::HexBytes(row.source);
        int32_t count = row.count == -1 ? static_cast<int32_t>(source.size()) : row.count;
        EXPECT_EQ(row.expected, bytes.CopyFrom(source.data(), count));
        EXPECT_EQ(row.after, Hex(bytes));
    }
}

TEST(ByteArrayTest, CopyFromNullWithBytesIsRefused)
{
    ByteArray bytes;
    Fill(bytes, "aabb");
    EXPECT_EQ(0, bytes.CopyFrom(nullptr, 4));
    EXPECT_EQ("aabb", Hex(bytes));
    // A null source is accepted when count is 0, which empties the array.
    EXPECT_EQ(1, bytes.CopyFrom(nullptr, 0));
    EXPECT_EQ(0, bytes.length);
}

// Both copies start inside the array's own buffer, so CopyFrom moves the tail to the front before
// shrinking. Copying the whole buffer onto itself changes nothing.
TEST(ByteArrayTest, CopyFromItsOwnTail)
{
    ByteArray bytes;
    Fill(bytes, "0102030405060708");
    EXPECT_EQ(1, bytes.CopyFrom(bytes.data + 4, 4));
    EXPECT_EQ("05060708", Hex(bytes));
    EXPECT_EQ(1, bytes.CopyFrom(bytes.data, bytes.length));
    EXPECT_EQ("05060708", Hex(bytes));
}

TEST(ByteArrayTest, WipeZeroesAndKeepsLength)
{
    ByteArray bytes("3f9a1c7e");
    // Wipe zeroes in place and keeps the length; on an empty array it does nothing.
    bytes.Wipe();
    EXPECT_EQ(4, bytes.length);
    EXPECT_EQ("00000000", Hex(bytes));
    ByteArray empty;
    empty.Wipe();
    EXPECT_EQ(0, empty.length);
}

}  // namespace
}  // namespace Core
