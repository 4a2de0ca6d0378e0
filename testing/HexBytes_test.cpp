/*
 * Checks HexBytes on mixed case, blanks and empty text, that bad input throws, and that ToHex
 * writes lower case with no separators.
 */
#include "testing/HexBytes.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

TEST(HexBytesTest, ReadsDigitsOfEitherCaseAndSkipsBlanks)
{
    const std::vector<uint8_t> expected = {0x55, 0x41, 0x0a, 0xff};
    EXPECT_EQ(expected, Testing::HexBytes("55 41 0A ff"));
    EXPECT_EQ(expected, Testing::HexBytes("55410aFF"));
    EXPECT_TRUE(Testing::HexBytes("").empty());
}

TEST(HexBytesTest, MistypedVectorThrows)
{
    // "5 41" has three digits, so one digit is left pending and the odd-count check throws.
    EXPECT_THROW(Testing::HexBytes("5 41"), std::invalid_argument);
    EXPECT_THROW(Testing::HexBytes("55 4g"), std::invalid_argument);
}

TEST(HexBytesTest, ToHexIsLowerCaseWithoutSeparators)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0x7f};
    EXPECT_EQ("00ab7f", Testing::ToHex(bytes, sizeof(bytes)));
    EXPECT_EQ("", Testing::ToHex(std::vector<uint8_t>()));
}

}  // namespace
