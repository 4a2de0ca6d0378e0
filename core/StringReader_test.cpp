/*
 * Checks StringReader against Core::String. Tests cover empty text, in-order unsigned bytes with
 * NUL counted as a byte, repeated reads past the end, and text changed after the reader was made.
 */
#include "core/StringReader.h"

#include <gtest/gtest.h>

#include "core/String.h"

namespace Core {
namespace {

TEST(StringReaderTest, EmptyTextGivesNothing)
{
    String empty;
    StringReader reader(empty);
    uint8_t value = 0x5A;
    EXPECT_FALSE(reader.Read(value));
    // A failed read leaves the caller's value alone, so the 0x5A sentinel must survive.
    EXPECT_EQ(0x5A, value);
}

TEST(StringReaderTest, ReadsEveryCharacterThenStops)
{
    String text("ab\r\n");
    StringReader reader(text);
    const uint8_t expected[] = {'a', 'b', '\r', '\n'};
    for (uint8_t want : expected) {
        uint8_t value = 0;
        ASSERT_TRUE(reader.Read(value));
        EXPECT_EQ(want, value);
    }
    uint8_t value = 0x5A;
    EXPECT_FALSE(reader.Read(value));
    EXPECT_FALSE(reader.Read(value));
    EXPECT_EQ(0x5A, value);
}

TEST(StringReaderTest, BytesComeOutUnsignedAndNulIsACharacter)
{
    const char bytes[] = {'\xE9', '\0', '\xFF'};
    // The counted constructor takes all three bytes, including the NUL in the middle; the length
    // check confirms it.
    String text(0, 3, bytes);
    ASSERT_EQ(3, text.Length());
    StringReader reader(text);
    uint8_t value = 0;
    ASSERT_TRUE(reader.Read(value));
    EXPECT_EQ(0xE9, value);
    ASSERT_TRUE(reader.Read(value));
    EXPECT_EQ(0x00, value);
    ASSERT_TRUE(reader.Read(value));
    EXPECT_EQ(0xFF, value);
    EXPECT_FALSE(reader.Read(value));
}

TEST(StringReaderTest, SeesTheTextAsItIsWhenRead)
{
    // The text is borrowed, not copied.
    String text("x");
    StringReader reader(text);
    ASSERT_TRUE(text.Append('y'));
    uint8_t value = 0;
    ASSERT_TRUE(reader.Read(value));
    // The second read finds 'y' because the reader keeps a pointer and checks the length on every
    // call.
    ASSERT_TRUE(reader.Read(value));
    EXPECT_EQ('y', value);
}

}  // namespace
}  // namespace Core
