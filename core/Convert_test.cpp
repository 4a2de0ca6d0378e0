/*
 * Table-driven tests of Convert. Each row feeds one input and compares the resulting text or bytes
 * with the expected value, and SCOPED_TRACE names the failing row. Text copies a String by its
 * length, and Hex renders a ByteArray as lowercase hex pairs, so results can be compared as
 * std::string.
 */
#include "core/Convert.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/ByteArray.h"
#include "core/String.h"
#include "testing/HexBytes.h"

namespace Core {
namespace {

std::string Text(const String& text)
{
    // A String with null data reads as the empty text.
    return text.data ? std::string(text.data, static_cast<size_t>(text.Length())) : std::string();
}

std::string Hex(const ByteArray& bytes)
{
    return Testing::ToHex(bytes.data, static_cast<size_t>(bytes.length));
}

TEST(ConvertTest, ToStringOfInt32)
{
    const struct
    {
        int32_t value;
        const char* text;
    } rows[] = {{0, "0"}, {-5, "-5"}, {42, "42"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        String text = Convert::ToString(row.value);
        EXPECT_EQ(row.text, Text(text));
        EXPECT_EQ(static_cast<int>(strlen(row.text)), text.Length());
    }
}

TEST(ConvertTest, ToStringOfUInt32)
{
    const struct
    {
        uint32_t value;
        const char* text;
    } rows[] = {{0u, "0"}, {7u, "7"}, {2147483648u, "2147483648"}, {4294967295u, "4294967295"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.text, Text(Convert::ToString(row.value)));
    }
}

TEST(ConvertTest, ToStringOfUInt64)
{
    const struct
    {
        uint64_t value;
        const char* text;
    } rows[] = {
        {0ull, "0"}, {4294967296ull, "4294967296"}, {18446744073709551615ull, "18446744073709551615"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(row.text, Text(Convert::ToString(row.value)));
    }
}

TEST(ConvertTest, ToHexStringHasFixedWidthUpperCase)
{
    EXPECT_EQ("0A", Text(Convert::ToHexString(static_cast<uint8_t>(0x0A))));
    EXPECT_EQ("00", Text(Convert::ToHexString(static_cast<uint8_t>(0))));
    EXPECT_EQ("FF", Text(Convert::ToHexString(static_cast<uint8_t>(0xFF))));
    EXPECT_EQ("00FF", Text(Convert::ToHexString(static_cast<uint16_t>(0x00FF))));
    EXPECT_EQ("0000", Text(Convert::ToHexString(static_cast<uint16_t>(0))));
    EXPECT_EQ("ABCD", Text(Convert::ToHexString(static_cast<uint16_t>(0xABCD))));
    EXPECT_EQ("1000", Text(Convert::ToHexString(static_cast<uint16_t>(0x1000))));
}

TEST(ConvertTest, ToHexStringOfBytes)
{
    const uint8_t bytes[] = {0x55, 0x41, 0x00, 0x0A, 0xFF, 0xc4};
    String text = Convert::ToHexString(bytes, 6);
    EXPECT_EQ("5541000AFFC4", Text(text));
    EXPECT_EQ(12, text.Length());
    // Capacity is exactly 12 because the whole output is reserved once, before any digit is
    // appended.
    EXPECT_EQ(12, text.capacity);
    EXPECT_EQ("55", Text(Convert::ToHexString(bytes, 1)));
}

TEST(ConvertTest, ToHexStringOfNoBytesIsEmpty)
{
    const uint8_t bytes[] = {0x01};
    EXPECT_EQ(0, Convert::ToHexString(bytes, 0).Length());
    EXPECT_EQ(0, Convert::ToHexString(bytes, -4).Length());
    EXPECT_EQ(0, Convert::ToHexString(nullptr, 3).Length());
}

TEST(ConvertTest, ToHexStringOfParsedHexRoundTrips)
{
    // The input hex is lower case and the output is upper case, so the round trip also checks the
    // case change.
    ByteArray bytes("3f9a1c7e5b2d4086a1e3c5f7092b4d6f");
    EXPECT_EQ("3F9A1C7E5B2D4086A1E3C5F7092B4D6F", Text(Convert::ToHexString(bytes.data, bytes.length)));
}

struct ParseRow
{
    const char* text;
    bool expected;
    int32_t value;
};

TEST(ConvertTest, TryParseInt32)
{
    // "42 " fails because strtol leaves the trailing blank unread. 2147483647 and -2147483648 fail
    // because they equal LONG_MAX and LONG_MIN on Windows, where long has 32 bits. "0x10" stops at
    // 'x' because the radix is 10.
    const ParseRow rows[] = {
        {"42", true, 42},
        {" 42", true, 42},
        {"\t-17", true, -17},
        {"+8", true, 8},
        {"0", true, 0},
        {"2147483646", true, 2147483646},
        {"-2147483647", true, -2147483647},
        {"42 ", false, 0},
        {"2147483647", false, 0},
        {"-2147483648", false, 0},
        {"99999999999", false, 0},
        {"0x10", false, 0},
        {"12a", false, 0},
        {"-", false, 0},
        {" ", false, 0},
        {"", false, 0},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.text);
        // The value 12345 shows that value is left untouched whenever the answer is false.
        int32_t value = 12345;
        EXPECT_EQ(row.expected, Convert::TryParseInt32(String(row.text), value));
        EXPECT_EQ(row.expected ? row.value : 12345, value);
    }
}

TEST(ConvertTest, TryParseInt32OfEmptyStringsIsFalse)
{
    int32_t value = 7;
    EXPECT_FALSE(Convert::TryParseInt32(String(), value));
    String withBuffer("x");
    withBuffer.Clear();
    EXPECT_FALSE(Convert::TryParseInt32(withBuffer, value));
    EXPECT_EQ(7, value);
}

TEST(ConvertTest, TryParseInt32StopsAtAnEmbeddedNul)
{
    const char bytes[] = {'1', '2', '\0', '3'};
    int32_t value = 7;
    // The text holds a NUL after "12", so strtol reads 2 characters, not the full length, and the
    // parse fails.
    EXPECT_FALSE(Convert::TryParseInt32(String(0, 4, bytes), value));
    EXPECT_EQ(7, value);
}

struct Base64Row
{
    const char* label;
    const char* text;
    bool expected;
    const char* bytes;
};

TEST(ConvertTest, FromBase64String)
{
    // The pattern "=TWFu" stops at once and gives no bytes. "twfu" decodes to other bytes because
    // the alphabet is case-sensitive. The tab, '-', '_' and 0xE9 are outside the alphabet and make
    // the answer false.
    const Base64Row rows[] = {
        {"full group", "TWFu", true, "4d616e"},
        {"one pad", "TWE=", true, "4d61"},
        {"two pads", "TQ==", true, "4d"},
        {"blank inside", "TW Fu", true, "4d616e"},
        {"CR LF between lines", "TWFu\r\nTWFu\r\n", true, "4d616e4d616e"},
        {"tab gives false but decodes the rest", "TWFu\tTWFu", false, "4d616e4d616e"},
        {"stops at the first pad", "TWE=TWFu", true, "4d61"},
        {"single leftover adds nothing", "TWFuT", true, "4d616e"},
        {"two leftovers without pad", "TWFuTW", true, "4d616e4d"},
        {"three leftovers without pad", "TWFuTWE", true, "4d616e4d61"},
        {"plus and slash", "+/+/", true, "fbffbf"},
        {"alphabet is case-sensitive", "twfu", true, "b707ee"},
        {"URL-safe characters are not in the alphabet", "-_-_", false, ""},
        {"pad first", "=TWFu", true, ""},
        {"only blanks", "  \r\n", true, ""},
        {"high byte",
         "TW\xE9"
         "Fu",
         false, "4d616e"},
    };
    for (const Base64Row& row : rows) {
        SCOPED_TRACE(row.label);
        ByteArray data;
        // data starts at length 3, so each row also checks that the output is resized to the
        // decoded count, including down to 0.
        ASSERT_TRUE(data.SetLength(3));
        EXPECT_EQ(row.expected, Convert::FromBase64String(String(row.text), data));
        EXPECT_EQ(row.bytes, Hex(data));
        EXPECT_EQ(static_cast<int32_t>(strlen(row.bytes) / 2), data.length);
    }
}

TEST(ConvertTest, FromBase64StringOfEmptyTextEmptiesData)
{
    ByteArray data("0102");
    EXPECT_TRUE(Convert::FromBase64String(String(), data));
    EXPECT_EQ(0, data.length);
    // For empty text the buffer is released, not just shortened.
    EXPECT_EQ(nullptr, data.data);
}

TEST(ConvertTest, FromBase64StringOfAnEmbeddedNulIsInvalid)
{
    const char bytes[] = {'T', 'W', '\0', 'F', 'u'};
    ByteArray data;
    EXPECT_FALSE(Convert::FromBase64String(String(0, 5, bytes), data));
    // The NUL makes the answer false, but the characters around it still decode to 4d 61 6e.
    EXPECT_EQ("4d616e", Hex(data));
}

TEST(ConvertTest, FromBase64StringOfALongText)
{
    // 57 bytes, one line of a Base64 encoder, decoded back.
    std::string expected;
    for (int i = 0; i < 57; ++i) {
        // Bytes 0, 5, 10 and so on; the values past 255 wrap when narrowed to char. 57 bytes
        // encode to exactly 76 Base64 characters.
        expected += static_cast<char>(i * 5);
    }
    String text("AAUKDxQZHiMoLTI3PEFGS1BVWl9kaW5zeH2Ch4yRlpugpaqvtLm+w8jN0tfc4ebr8PX6/wQJDhMY");
    ByteArray data;
    ASSERT_TRUE(Convert::FromBase64String(text, data));
    ASSERT_EQ(57, data.length);
    EXPECT_EQ(Testing::ToHex(reinterpret_cast<const uint8_t*>(expected.data()), expected.size()), Hex(data));
}

}  // namespace
}  // namespace Core
