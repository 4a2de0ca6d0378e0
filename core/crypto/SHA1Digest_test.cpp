/*
 * Checks SHA1Digest against known digests, with each message given whole and in random pieces. It
 * also checks that byte-at-a-time input matches the whole-message result, that null data and
 * lengths of zero or less add nothing, and that Initialize restarts the object after a Final.
 */
#include "core/crypto/SHA1Digest.h"

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Core::Crypto::SHA1Digest;

std::string ToUpperHex(const uint8_t* bytes, int count)
{
    std::string text;
    // Two hex digits and the terminator fit in pair; the byte 0x0A is written as 0A.
    char pair[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        text += pair;
    }
    return text;
}

std::string DigestWhole(const std::string& message)
{
    SHA1Digest digest;
    uint8_t out[SHA1Digest::DigestSize];
    EXPECT_EQ(1, digest.Initialize());
    EXPECT_EQ(1, digest.Update(message.data(), static_cast<int>(message.size())));
    EXPECT_EQ(1, digest.Final(out));
    return ToUpperHex(out, SHA1Digest::DigestSize);
}

// Feeds the message in random pieces (empty ones included) drawn from a fixed seed.
std::string DigestInChunks(const std::string& message, unsigned seed)
{
    std::mt19937 random(seed);
    // Pieces run from 0 to 150 bytes, so empty Updates occur and one piece can span more than two
    // blocks.
    std::uniform_int_distribution<int> size(0, 150);
    SHA1Digest digest;
    uint8_t out[SHA1Digest::DigestSize];
    digest.Initialize();
    size_t offset = 0;
    while (offset < message.size()) {
        size_t piece = static_cast<size_t>(size(random));
        // The last piece is cut to what remains, so the pieces add up to exactly the message
        // length.
        if (piece > message.size() - offset)
            piece = message.size() - offset;
        digest.Update(message.data() + offset, static_cast<int>(piece));
        offset += piece;
    }
    digest.Final(out);
    return ToUpperHex(out, SHA1Digest::DigestSize);
}

// Bytes (i * 7 + 3) mod 256: the table of padding lengths was generated from these once
// with an independent SHA-1.
std::string PatternMessage(size_t length)
{
    std::string message;
    for (size_t i = 0; i < length; ++i)
        message += static_cast<char>((i * 7 + 3) % 256);
    return message;
}

struct Vector
{
    const char* label;
    std::string message;
    const char* digest;
};

std::vector<Vector> Vectors()
{
    // Lengths 55 and 56 sit on either side of the one-block padding limit, 63 to 65 sit on the
    // block edge, and 119 and 120 repeat the 55/56 split after a full block.
    return {
        {"empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"million a", std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"55 bytes", PatternMessage(55), "DDF57317EF34BFEE3B6DF83D359098930EB278BC"},
        {"56 bytes", PatternMessage(56), "A0D492BB0FC889D0ECA3BC137066AB6F4F74F369"},
        {"63 bytes", PatternMessage(63), "C55856749BEF509BDFE6BFEBFC7BF4E793E82132"},
        {"64 bytes", PatternMessage(64), "BEDE92BE29C3874E1B54DDC77988D606FC857A8E"},
        {"65 bytes", PatternMessage(65), "B05A80522B053D6DC7E0A517D0E70212C7DAD11F"},
        {"119 bytes", PatternMessage(119), "504E27376A6E0F0DBA8295B85CB25DC4DFA17D23"},
        {"120 bytes", PatternMessage(120), "82134B02FB3F702491BE9BED581EEAB59334ACB2"},
    };
}

TEST(SHA1DigestTest, KnownVectorsGivenWhole)
{
    for (const Vector& row : Vectors()) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.digest, DigestWhole(row.message));
    }
}

TEST(SHA1DigestTest, KnownVectorsGivenInRandomChunks)
{
    for (const Vector& row : Vectors()) {
        SCOPED_TRACE(row.label);
        // Three fixed seeds give three different splits, and a failure can be rerun with the same
        // seed.
        for (unsigned seed = 1; seed <= 3; ++seed)
            EXPECT_EQ(row.digest, DigestInChunks(row.message, seed)) << "seed " << seed;
    }
}

TEST(SHA1DigestTest, ByteAtATimeMatchesWhole)
{
    const std::string message = PatternMessage(200);
    SHA1Digest digest;
    uint8_t out[SHA1Digest::DigestSize];
    digest.Initialize();
    // Each call adds one byte, so every byte goes through the partial-block path and none goes
    // through the whole-block loop.
    for (char c : message)
        digest.Update(&c, 1);
    digest.Final(out);
    EXPECT_EQ(DigestWhole(message), ToUpperHex(out, SHA1Digest::DigestSize));
}

TEST(SHA1DigestTest, ZeroOrNegativeLengthAddsNothing)
{
    SHA1Digest digest;
    uint8_t out[SHA1Digest::DigestSize];
    digest.Initialize();
    // Neither a length of zero or less nor null data changes the state, so the digest below is
    // that of abc alone.
    EXPECT_EQ(1, digest.Update("abc", 0));
    EXPECT_EQ(1, digest.Update("abc", -5));
    EXPECT_EQ(1, digest.Update(nullptr, 10));
    EXPECT_EQ(1, digest.Update("abc", 3));
    EXPECT_EQ(1, digest.Update("xyz", -1));
    digest.Final(out);
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", ToUpperHex(out, SHA1Digest::DigestSize));
}

TEST(SHA1DigestTest, SecondFinalDiffersAndInitializeRestarts)
{
    SHA1Digest digest;
    uint8_t first[SHA1Digest::DigestSize];
    uint8_t second[SHA1Digest::DigestSize];
    digest.Initialize();
    digest.Update("abc", 3);
    digest.Final(first);
    // After the first Final, blockBytes is 0 but h and the 24-bit count remain. This Final
    // therefore compresses a padding-only block onto the finished state and gives another digest.
    digest.Final(second);
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", ToUpperHex(first, SHA1Digest::DigestSize));
    EXPECT_NE(ToUpperHex(first, SHA1Digest::DigestSize), ToUpperHex(second, SHA1Digest::DigestSize));

    // The same object digests a new message after Initialize.
    digest.Initialize();
    digest.Update("abc", 3);
    digest.Final(second);
    EXPECT_EQ("A9993E364706816ABA3E25717850C26C9CD0D89D", ToUpperHex(second, SHA1Digest::DigestSize));
}

}  // namespace
