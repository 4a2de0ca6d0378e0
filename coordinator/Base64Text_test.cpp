/*
 * Checks Base64Text against one known 8-byte value. The same bytes come back whatever junk, line
 * breaks, blanks, control or high bytes are mixed into the text. Empty text, all-junk text and a
 * null pointer give no bytes. Encoding writes a single line that decodes back to its input.
 */
#include "coordinator/Base64Text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/HexBytes.h"

namespace Tollbeck {
namespace Service {
namespace {

using Testing::ToHex;

// Renders the decoded bytes as hex, so each expectation reads as a plain byte string.
std::string DecodedHex(const std::string& text)
{
    Botan::secure_vector<uint8_t> bytes = Base64Text::Decode(text.data(), text.size());
    return ToHex(bytes.data(), bytes.size());
}

TEST(Base64TextTest, CharactersOutsideTheAlphabetAreSkipped)
{
    struct Row
    {
        const char* label;
        const char* text;
    };
    const Row rows[] = {
        {"clean", "AQIDBAUGBwg="},
        {"junk characters", "AQID*BAUG!Bwg="},
        {"line breaks", "AQID\r\nBAUG\r\nBwg="},
        {"blanks and tabs", " AQID BAUG\tBwg= "},
        {"control and high bytes", "\x01"
                                   "AQID\x7f"
                                   "BAUG\xff"
                                   "Bwg="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ("0102030405060708", DecodedHex(row.text));
    }
}

TEST(Base64TextTest, EmptyAndAllJunkDecodeToNothing)
{
    EXPECT_EQ("", DecodedHex(""));
    EXPECT_EQ("", DecodedHex("*!?\r\n"));
    EXPECT_TRUE(Base64Text::Decode(nullptr, 0).empty());
}

TEST(Base64TextTest, EncodeWritesOneLineWithoutAFinalNewline)
{
    std::vector<uint8_t> bytes(200);
    // The multiply wraps through the uint8_t cast, giving 200 varied byte values.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    const std::string text = Base64Text::Encode(bytes.data(), bytes.size());
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n"));
    // 200 bytes are 66 full groups of three plus two left over, so 67 groups of four characters:
    // 268, with one '=' pad and no line breaks.
    EXPECT_EQ(268u, text.size());
    EXPECT_EQ(ToHex(bytes), DecodedHex(text));
    EXPECT_EQ("AQIDBAUGBwg=", Base64Text::Encode(Testing::HexBytes("0102030405060708").data(), 8));
    EXPECT_EQ("", Base64Text::Encode(nullptr, 0));
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
