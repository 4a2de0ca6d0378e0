/*
 * Tests AESTransform against fixed cipher texts under a protocol key and IV and against published
 * vectors, then round-trips a range of padding lengths. The tests pin down the block bookkeeping:
 * TransformBlock consumes whole blocks and, when decrypting a multi-block message, holds the last
 * one back, while TransformFinalBlock pads a short tail or unpads that held-back block by its last
 * byte alone. Further tests cover argument checks, exact buffer bounds, the transform's own key
 * copies and how a reused transform chains on. Make and EncryptMessage build a transform and drive
 * a full encryption the way a sender does.
 */
#include "core/crypto/AESTransform.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/ByteArray.h"
#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

namespace Core {
namespace Crypto {
namespace {

using Testing::HexBytes;
using Testing::ToHex;

// Each is 32 hex digits, so Make derives a 128-bit key size from them.
const char ProtocolKey[] = "3f9a1c7e5b2d4086a1e3c5f7092b4d6f";
const char ProtocolIv[] = "c4e2a08664f21d3b5a7c9e0b1d3f5a71";

std::unique_ptr<AESTransform> Make(int32_t direction, const char* keyHex = ProtocolKey,
                                   const char* ivHex = ProtocolIv)
{
    // keySize is the parsed key's length in bits: 32 hex digits give 16 bytes, and 64 digits give
    // 256 bits.
    ByteArray key(keyHex);
    ByteArray iv(ivHex);
    int32_t keySize = key.length * 8;
    // Mode and padding 0 are the only values Create accepts, and a null from Create becomes an
    // empty pointer that callers check with ASSERT_TRUE.
    return std::unique_ptr<AESTransform>(AESTransform::Create(direction, keySize, 0, 0, key, iv));
}

// Encrypts a whole message the way the pipe client does: whole blocks, then the padded last one.
std::vector<uint8_t> EncryptMessage(AESTransform& transform, const std::vector<uint8_t>& plain)
{
    int32_t n = static_cast<int32_t>(plain.size());
    // There is room for the whole blocks plus one padded block: 40 bytes need 48, 16 bytes need 32
    // and 0 bytes need 16.
    std::vector<uint8_t> out(16 * (n / 16 + 1));
    int32_t k = transform.TransformBlock(plain.data(), 0, n, out.data(), 0);
    // Encryption never holds a block back, so k is n rounded down to whole blocks: 40 gives 32.
    EXPECT_EQ(n - n % 16, k);
    ByteArray last;
    // The tail of n - k bytes starts at offset k, which for 40 bytes means 8 bytes from offset 32.
    EXPECT_TRUE(transform.TransformFinalBlock(plain.data(), k, n - k, last));
    EXPECT_EQ(16, last.length);
    memcpy(out.data() + k, last.data, 16);
    return out;
}

TEST(AESTransformTest, BlockSizesAreSixteen)
{
    std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(encryptor);
    EXPECT_EQ(16, encryptor->InputBlockSize());
    EXPECT_EQ(16, encryptor->OutputBlockSize());
}

// Each row holds one record's plain and cipher text as hex, with the padding already included in
// the cipher text.
struct ProtocolVector
{
    const char* label;
    const char* plain;
    const char* cipher;
};

// Computed independently (openssl enc -aes-128-cbc) under the protocol key and IV.
const ProtocolVector ProtocolVectors[] = {
    {"empty input", "", "28a599a5038c0e8796a5eaabac23c85b"},
    {"success record", "5541000008000000", "b209ca227e83c515b1f4e15580ca6cc4"},
    {"40 bytes 00..27", "009e604a6e419cd6a010ed980eea3d8a101112131415161718191a1b1c1d1e1f2021222324252627",
     "4a7591adde8596fd48f6d2f77deaaf40bd2a2cf1a84b3d4d1fac148b1facbea9c3806879b32a92bb346e5e1eeee31acb"},
};

TEST(AESTransformTest, ProtocolRecordsEncrypt)
{
    for (const ProtocolVector& row : ProtocolVectors) {
        SCOPED_TRACE(row.label);
        // Each row gets a fresh encryptor because every call moves the chaining value on.
        std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
        ASSERT_TRUE(encryptor);
        std::vector<uint8_t> cipher = EncryptMessage(*encryptor, HexBytes(row.plain));
        EXPECT_EQ(row.cipher, ToHex(cipher.data(), cipher.size()));
    }
}

TEST(AESTransformTest, ProtocolRecordsDecrypt)
{
    for (const ProtocolVector& row : ProtocolVectors) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<AESTransform> decryptor = Make(AESTransform::DecryptDirection);
        ASSERT_TRUE(decryptor);
        std::vector<uint8_t> cipher = HexBytes(row.cipher);
        int32_t n = static_cast<int32_t>(cipher.size());
        std::vector<uint8_t> out(n);
        // The two shorter rows have a single 16-byte cipher block, and the 40-byte row has 48
        // bytes.
        int32_t k = decryptor->TransformBlock(cipher.data(), 0, n, out.data(), 0);
        ByteArray last;
        if (n == 16) {
            // A single block is decrypted in full, padding included; the final call has nothing.
            ASSERT_EQ(16, k);
            // A count of 0 fails the final decrypt call, which needs exactly 16 bytes.
            EXPECT_FALSE(decryptor->TransformFinalBlock(cipher.data(), k, 0, last));
            std::string plain = row.plain;
            EXPECT_EQ(plain, ToHex(out.data(), plain.size() / 2));
            // The padding bytes stay behind the data.
            int pad = 16 - static_cast<int>(plain.size() / 2);
            for (int i = 16 - pad; i < 16; ++i) {
                EXPECT_EQ(pad, out[i]);
            }
        } else {
            // For 48 bytes, 32 are consumed here and the held-back block yields the last 8.
            ASSERT_EQ(n - 16, k);
            ASSERT_TRUE(decryptor->TransformFinalBlock(cipher.data(), k, n - k, last));
            std::string plain = ToHex(out.data(), k) + ToHex(last.data, last.length);
            EXPECT_EQ(row.plain, plain);
        }
    }
}

// SP 800-38A F.2.1 plain text, run through the transform; the padded fifth block was
// computed with openssl.
TEST(AESTransformTest, Sp80038aThroughTransformWithPadding)
{
    // The plain text is four whole blocks: TransformBlock takes all 64 bytes and the final call
    // adds a full block of padding, giving 80 bytes of cipher text.
    std::unique_ptr<AESTransform> encryptor =
        Make(AESTransform::EncryptDirection, "2b7e151628aed2a6abf7158809cf4f3c",
             "009e604a6e419cd6a010ed980eea3d8a");
    ASSERT_TRUE(encryptor);
    std::vector<uint8_t> cipher = EncryptMessage(
        *encryptor, HexBytes("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                             "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710"));
    EXPECT_EQ("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
              "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"
              "8cb82807230e1321d3fae00d18cc2012",
              ToHex(cipher.data(), cipher.size()));
}

// SP 800-38A F.2.5: CBC-AES256, first block.
TEST(AESTransformTest, Aes256Transform)
{
    std::unique_ptr<AESTransform> encryptor = Make(
        AESTransform::EncryptDirection, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
        "009e604a6e419cd6a010ed980eea3d8a");
    ASSERT_TRUE(encryptor);
    std::vector<uint8_t> plain = HexBytes("6bc1bee22e409f96e93d7e117393172a");
    uint8_t out[16] = {};
    // When encrypting, a single whole block is not held back, so all 16 bytes come out here.
    ASSERT_EQ(16, encryptor->TransformBlock(plain.data(), 0, 16, out, 0));
    EXPECT_EQ("f58c4c04d6e5f1ba779eabfb5f7bfbd6", ToHex(out, 16));
}

struct PaddingRow
{
    int32_t plainLength;
    int32_t cipherLength;
};

TEST(AESTransformTest, PaddingLengthsRoundTrip)
{
    // The cipher length is 16 x (plain / 16 + 1): 15 gives 16, 16 gives 32 and 40 gives 48.
    const PaddingRow rows[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {31, 32}, {32, 48}, {40, 48}};
    for (const PaddingRow& row : rows) {
        SCOPED_TRACE(row.plainLength);
        std::vector<uint8_t> plain(row.plainLength);
        for (int32_t i = 0; i < row.plainLength; ++i) {
            // Bytes counting up from 0xA0 make each position distinct, so a shifted or dropped
            // byte shows.
            plain[i] = static_cast<uint8_t>(0xA0 + i);
        }
        std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
        ASSERT_TRUE(encryptor);
        std::vector<uint8_t> cipher = EncryptMessage(*encryptor, plain);
        ASSERT_EQ(static_cast<size_t>(row.cipherLength), cipher.size());

        std::unique_ptr<AESTransform> decryptor = Make(AESTransform::DecryptDirection);
        ASSERT_TRUE(decryptor);
        std::vector<uint8_t> out(cipher.size());
        // A 16-byte cipher text is consumed whole, while a longer one gives up its last block to
        // the final call.
        int32_t k = decryptor->TransformBlock(cipher.data(), 0, row.cipherLength, out.data(), 0);
        ByteArray last;
        // The final call runs in both cases; for a single block its count is 0, so it fails.
        bool final = decryptor->TransformFinalBlock(cipher.data(), k, row.cipherLength - k, last);
        std::vector<uint8_t> result(out.begin(), out.begin() + k);
        if (row.cipherLength == 16) {
            // One block: decrypted whole by TransformBlock; the record's own length says how much is data.
            EXPECT_EQ(16, k);
            EXPECT_FALSE(final);
            // The record's own length cuts off the padding that TransformBlock left in place.
            result.resize(row.plainLength);
        } else {
            EXPECT_EQ(row.cipherLength - 16, k);
            ASSERT_TRUE(final);
            result.insert(result.end(), last.data, last.data + last.length);
        }
        EXPECT_EQ(ToHex(plain.data(), plain.size()), ToHex(result.data(), result.size()));
    }
}

TEST(AESTransformTest, EncryptFinalBlockOfNothingIsSixteenBytesOfSixteen)
{
    std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
    std::unique_ptr<AESTransform> decryptor = Make(AESTransform::DecryptDirection);
    ASSERT_TRUE(encryptor && decryptor);
    ByteArray cipher;
    // A null input is allowed when the count is 0, and the result is one block of pure padding.
    ASSERT_TRUE(encryptor->TransformFinalBlock(nullptr, 0, 0, cipher));
    ASSERT_EQ(16, cipher.length);
    uint8_t plain[16] = {};
    // A single block decrypts whole, so the padding stays visible as sixteen bytes of 16, which is
    // 10 in hex.
    ASSERT_EQ(16, decryptor->TransformBlock(cipher.data, 0, 16, plain, 0));
    EXPECT_EQ("10101010101010101010101010101010", ToHex(plain, 16));
}

// Gives each test below the 48-byte cipher text of a 40-byte message and a fresh decryptor.
class AESTransformDecryptTest : public ::testing::Test
{
protected:
    // 48 bytes of cipher text for 40 plain bytes (8 bytes of padding value 8).
    void SetUp() override
    {
        for (int i = 0; i < 40; ++i) {
            plain.push_back(static_cast<uint8_t>(i * 7));
        }
        std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
        ASSERT_TRUE(encryptor);
        cipher = EncryptMessage(*encryptor, plain);
        // 40 bytes make two whole blocks plus one padded block, so 48 bytes in all.
        ASSERT_EQ(48u, cipher.size());
        decryptor = Make(AESTransform::DecryptDirection);
        ASSERT_TRUE(decryptor);
    }

    std::vector<uint8_t> plain;
    std::vector<uint8_t> cipher;
    std::unique_ptr<AESTransform> decryptor;
};

TEST_F(AESTransformDecryptTest, FortyEightBytesHoldBackTheLastBlock)
{
    // The buffer is prefilled with 0xEE so that bytes past the 32 consumed can be seen unwritten;
    // ToHex shows each of them as "ee".
    std::vector<uint8_t> out(48, 0xEE);
    ASSERT_EQ(32, decryptor->TransformBlock(cipher.data(), 0, 48, out.data(), 0));
    EXPECT_EQ(ToHex(plain.data(), 32), ToHex(out.data(), 32));
    // Nothing written past what was consumed.
    EXPECT_EQ(std::string(32, 'e'), ToHex(out.data() + 32, 16));
    ByteArray last;
    // The held-back block starts at offset 32 and unpads to the last 8 plain bytes.
    ASSERT_TRUE(decryptor->TransformFinalBlock(cipher.data(), 32, 16, last));
    EXPECT_EQ(ToHex(plain.data() + 32, 8), ToHex(last.data, last.length));
}

TEST_F(AESTransformDecryptTest, OffsetsAreHonoured)
{
    std::vector<uint8_t> input(5, 0x11);
    input.insert(input.end(), cipher.begin(), cipher.end());
    std::vector<uint8_t> out(3 + 32, 0);
    // The cipher text starts 5 bytes into input and the plain text lands 3 bytes into out, which
    // has room for only the 32 consumed bytes.
    ASSERT_EQ(32, decryptor->TransformBlock(input.data(), 5, 48, out.data(), 3));
    EXPECT_EQ(ToHex(plain.data(), 32), ToHex(out.data() + 3, 32));
    ByteArray last;
    // In the shifted input the final block sits at offset 5 + 32.
    ASSERT_TRUE(decryptor->TransformFinalBlock(input.data(), 5 + 32, 16, last));
    EXPECT_EQ(ToHex(plain.data() + 32, 8), ToHex(last.data, last.length));
}

// Flipping a bit of the second-last cipher block flips the same bit of the last plain block,
// which lets the test set the padding byte to any value.
struct TamperRow
{
    const char* label;
    uint8_t lastByte;  // the padding byte after decryption
    bool expected;
    // This is the length of last after a successful call, and -1 where the call must fail.
    int32_t expectedLength;
};

TEST_F(AESTransformDecryptTest, OnlyTheLastPaddingByteIsRead)
{
    const TamperRow rows[] = {
        {"valid padding 8", 8, true, 8},   {"0 keeps the whole block", 0, true, 16},
        {"16 keeps nothing", 16, true, 0}, {"1 keeps fifteen bytes", 1, true, 15},
        {"17 fails", 17, false, -1},       {"255 fails", 255, false, -1},
    };
    for (const TamperRow& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<uint8_t> tampered = cipher;
        // Byte 31 ends the second cipher block, which CBC XORs into the last plain block, so XOR
        // with 8 ^ lastByte turns the padding value 8 into lastByte. The second plain block comes
        // out garbled, so only the final output is compared.
        tampered[31] ^= static_cast<uint8_t>(8 ^ row.lastByte);
        // A fresh decryptor is needed for each row, because a used one has moved its chaining
        // value on.
        std::unique_ptr<AESTransform> fresh = Make(AESTransform::DecryptDirection);
        ASSERT_TRUE(fresh);
        std::vector<uint8_t> out(48);
        ASSERT_EQ(32, fresh->TransformBlock(tampered.data(), 0, 48, out.data(), 0));
        ByteArray last;
        // last starts at length 3 to show that a refused block leaves it as it was.
        ASSERT_TRUE(last.SetLength(3));
        EXPECT_EQ(row.expected, fresh->TransformFinalBlock(tampered.data(), 32, 16, last));
        if (row.expected) {
            // For a lastByte of 0 or 1 more than 8 bytes are kept, and those past the eighth are
            // padding, hence the cap of 8 below.
            ASSERT_EQ(row.expectedLength, last.length);
            // The other padding bytes are not compared; the kept bytes are the plain ones.
            EXPECT_EQ(ToHex(plain.data() + 32, std::min<int32_t>(8, row.expectedLength)),
                      ToHex(last.data, std::min<int32_t>(8, row.expectedLength)));
        } else {
            EXPECT_EQ(3, last.length);
        }
    }
}

TEST_F(AESTransformDecryptTest, FinalBlockNeedsExactlySixteenBytes)
{
    const int32_t counts[] = {0, 1, 15, 17, 32};
    for (int32_t count : counts) {
        SCOPED_TRACE(count);
        ByteArray last;
        // Any count other than 16 is refused before decrypting, and last stays empty.
        EXPECT_FALSE(decryptor->TransformFinalBlock(cipher.data(), 0, count, last));
        EXPECT_EQ(0, last.length);
    }
}

TEST_F(AESTransformDecryptTest, EmptyInputConsumesNothing)
{
    // A whole number of blocks holds the last one back; with no block at all there is
    // nothing to hold back, and the answer must not go negative.
    uint8_t out[16] = {};
    EXPECT_EQ(0, decryptor->TransformBlock(cipher.data(), 0, 0, out, 0));
    // With a count of 15 there is no whole block, so nothing is held back and nothing is consumed.
    EXPECT_EQ(0, decryptor->TransformBlock(cipher.data(), 0, 15, out, 0));
}

TEST(AESTransformTest, EncryptTransformBlockBelowOneBlockWritesNothing)
{
    std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(encryptor);
    uint8_t in[15] = {};
    uint8_t out[16];
    // Every byte is set to 0x3C, so any write by the refused calls would show.
    memset(out, 0x3C, sizeof(out));
    EXPECT_EQ(0, encryptor->TransformBlock(in, 0, 15, out, 0));
    EXPECT_EQ(0, encryptor->TransformBlock(in, 0, 0, out, 0));
    EXPECT_EQ(std::string(16, '\x3c'), std::string(reinterpret_cast<char*>(out), 16));
}

TEST(AESTransformTest, EncryptFinalBlockRefusesWholeBlocks)
{
    std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(encryptor);
    uint8_t in[32] = {};
    ByteArray last;
    // The final encrypt call takes only a tail of 0 to 15 bytes, so 16 and 17 are refused and last
    // is not resized.
    EXPECT_FALSE(encryptor->TransformFinalBlock(in, 0, 16, last));
    EXPECT_FALSE(encryptor->TransformFinalBlock(in, 0, 17, last));
    EXPECT_EQ(0, last.length);
}

struct BadArgumentsRow
{
    const char* label;
    int32_t inputOffset;
    int32_t count;
    int32_t outputOffset;
};

TEST(AESTransformTest, NegativeCountsAndOffsetsAreRefused)
{
    const BadArgumentsRow rows[] = {
        {"negative count", 0, -16, 0},
        {"negative input offset", -16, 32, 0},
        {"negative output offset", 0, 32, -16},
        {"minimum count", 0, INT32_MIN, 0},
    };
    // Both directions share the argument checks, so each row runs against each direction.
    for (int32_t direction : {AESTransform::EncryptDirection, AESTransform::DecryptDirection}) {
        for (const BadArgumentsRow& row : rows) {
            SCOPED_TRACE(std::string(row.label) + (direction ? " decrypt" : " encrypt"));
            std::unique_ptr<AESTransform> transform = Make(direction);
            ASSERT_TRUE(transform);
            uint8_t in[64] = {};
            uint8_t out[64];
            memset(out, 0x42, sizeof(out));
            // The pointers sit 16 bytes into the arrays, so even an offset of -16 would stay
            // inside them, and only the sign check causes the refusal.
            EXPECT_EQ(0, transform->TransformBlock(in + 16, row.inputOffset, row.count, out + 16,
                                                   row.outputOffset));
            for (uint8_t b : out) {
                ASSERT_EQ(0x42, b);
            }
            // TransformFinalBlock has no output offset, so the row with a negative output offset
            // is not tried there.
            if (row.count < 0 || row.inputOffset < 0) {
                ByteArray last;
                EXPECT_FALSE(transform->TransformFinalBlock(in + 16, row.inputOffset, row.count, last));
                EXPECT_EQ(0, last.length);
            }
        }
    }
}

TEST(AESTransformTest, NullBuffersAreRefused)
{
    std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(encryptor);
    uint8_t buffer[32] = {};
    // A count of 32 would consume two blocks, so these calls reach the null check and answer 0.
    EXPECT_EQ(0, encryptor->TransformBlock(nullptr, 0, 32, buffer, 0));
    EXPECT_EQ(0, encryptor->TransformBlock(buffer, 0, 32, nullptr, 0));
    ByteArray last;
    // A null input fails when there are 5 bytes to read; with 0 bytes it would be allowed.
    EXPECT_FALSE(encryptor->TransformFinalBlock(nullptr, 0, 5, last));
}

// Input and output end right before an inaccessible page: a read or write of one byte
// too many crashes the test.
TEST(AESTransformTest, TouchesNoByteBeyondItsBuffers)
{
    // The 21 bytes are one whole block for TransformBlock plus a 5-byte tail for the final call,
    // which gives 32 bytes of cipher text.
    std::vector<uint8_t> plain = HexBytes("009e604a6e419cd6a010ed980eea3d8a1011121314");
    Testing::GuardPageBuffer plainPage(plain.size());
    Testing::GuardPageBuffer cipherPage(32);
    Testing::GuardPageBuffer decryptedPage(16);
    const uint8_t* input = plainPage.Place(plain.data(), plain.size());
    std::vector<uint8_t> zeros(32);
    uint8_t* cipher = cipherPage.Place(zeros.data(), 32);
    ASSERT_TRUE(input && cipher);

    std::unique_ptr<AESTransform> encryptor = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(encryptor);
    ASSERT_EQ(16, encryptor->TransformBlock(input, 0, 21, cipher, 0));
    ByteArray last;
    // The final call reads bytes 16 to 20, and the last of these lies directly before the guard
    // page.
    ASSERT_TRUE(encryptor->TransformFinalBlock(input, 16, 5, last));
    memcpy(cipher + 16, last.data, 16);

    std::unique_ptr<AESTransform> decryptor = Make(AESTransform::DecryptDirection);
    ASSERT_TRUE(decryptor);
    // Only 16 bytes are needed because decryption writes the first block and keeps the second for
    // the final call.
    uint8_t* decrypted = decryptedPage.Place(zeros.data(), 16);
    ASSERT_TRUE(decrypted);
    ASSERT_EQ(16, decryptor->TransformBlock(cipher, 0, 32, decrypted, 0));
    ByteArray tail;
    ASSERT_TRUE(decryptor->TransformFinalBlock(cipher, 16, 16, tail));
    // ToHex of the vector gives all 21 bytes, which must equal the 16 decrypted bytes followed by
    // the 5-byte tail.
    EXPECT_EQ(ToHex(plain), ToHex(decrypted, 16) + ToHex(tail.data, tail.length));
}

TEST(AESTransformTest, SameKeyAndIvGiveSameCipherText)
{
    std::unique_ptr<AESTransform> first = Make(AESTransform::EncryptDirection);
    std::unique_ptr<AESTransform> second = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(first && second);
    std::vector<uint8_t> message =
        HexBytes("55410200200000009e604a6e419cd6a010ed980eea3d8a101112131415161718");
    // With the same key and IV, encryption is deterministic, so two fresh transforms agree byte
    // for byte.
    EXPECT_EQ(EncryptMessage(*first, message), EncryptMessage(*second, message));
}

TEST(AESTransformTest, ReusedTransformChainsFromTheEndOfTheFirstMessage)
{
    std::unique_ptr<AESTransform> transform = Make(AESTransform::EncryptDirection);
    ASSERT_TRUE(transform);
    std::vector<uint8_t> message = HexBytes("5541000008000000");
    std::vector<uint8_t> first = EncryptMessage(*transform, message);
    // The second encryption on the same transform starts from the chaining value that the first
    // message left behind, so the two cipher texts differ.
    std::vector<uint8_t> second = EncryptMessage(*transform, message);
    EXPECT_NE(first, second);
    // The second message is chained from the last cipher block of the first.
    std::unique_ptr<AESTransform> chained = Make(AESTransform::EncryptDirection, ProtocolKey,
                                                 ToHex(first.data() + first.size() - 16, 16).c_str());
    ASSERT_TRUE(chained);
    EXPECT_EQ(second, EncryptMessage(*chained, message));
}

struct CreateRow
{
    const char* label;
    int32_t direction;
    int32_t keySize;
    int32_t mode;
    int32_t padding;
    const char* key;
    const char* iv;
    bool made;
};

TEST(AESTransformTest, CreateChecksItsArguments)
{
    // The AES-256 row pairs a keySize of 256 with a 32-byte key, while ProtocolKey fails at 256
    // because it has only 16 bytes.
    const CreateRow rows[] = {
        {"AES-128 encrypt", 0, 128, 0, 0, ProtocolKey, ProtocolIv, true},
        {"AES-128 decrypt", 1, 128, 0, 0, ProtocolKey, ProtocolIv, true},
        {"AES-256", 0, 256, 0, 0, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         ProtocolIv, true},
        {"key shorter than key size", 0, 256, 0, 0, ProtocolKey, ProtocolIv, false},
        {"15-byte key", 0, 128, 0, 0, "3f9a1c7e5b2d4086a1e3c5f7092b4d", ProtocolIv, false},
        {"12-byte IV", 0, 128, 0, 0, ProtocolKey, "c4e2a08664f21d3b5a7c9e0b", false},
        {"unknown key size", 0, 64, 0, 0, "3f9a1c7e5b2d4086", ProtocolIv, false},
        {"unknown direction", 2, 128, 0, 0, ProtocolKey, ProtocolIv, false},
        {"unknown mode", 0, 128, 1, 0, ProtocolKey, ProtocolIv, false},
        {"unknown padding", 0, 128, 0, 1, ProtocolKey, ProtocolIv, false},
    };
    for (const CreateRow& row : rows) {
        SCOPED_TRACE(row.label);
        ByteArray key(row.key);
        ByteArray iv(row.iv);
        std::unique_ptr<AESTransform> transform(
            AESTransform::Create(row.direction, row.keySize, row.mode, row.padding, key, iv));
        // Each refused row must come back null, and unique_ptr frees any transform that was made.
        EXPECT_EQ(row.made, transform != nullptr);
    }
}

TEST(AESTransformTest, TransformKeepsItsOwnCopiesOfKeyAndIv)
{
    ByteArray key(ProtocolKey);
    ByteArray iv(ProtocolIv);
    std::unique_ptr<AESTransform> transform(AESTransform::Create(0, 128, 0, 0, key, iv));
    ASSERT_TRUE(transform);
    // Wiping the caller's arrays after Create must not change what the transform produces.
    key.Wipe();
    iv.Wipe();
    ByteArray last;
    ASSERT_TRUE(transform->TransformFinalBlock(nullptr, 0, 0, last));
    // The result matches the empty-input protocol vector, so the transform used its own copies of
    // the key and IV.
    EXPECT_EQ("28a599a5038c0e8796a5eaabac23c85b", ToHex(last.data, last.length));
}

}  // namespace
}  // namespace Crypto
}  // namespace Core
