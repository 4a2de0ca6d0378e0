#include "core/crypto/AesBlockCipher.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/HexBytes.h"

namespace Core {
namespace Crypto {
namespace {

using Testing::HexBytes;
using Testing::ToHex;

struct BlockVector
{
    const char* label;
    int keyBits;
    const char* key;
    const char* plain;
    const char* cipher;
};

// FIPS-197 appendix C.1 to C.3.
const BlockVector FipsVectors[] = {
    {"C.1 AES-128", 128, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C.2 AES-192", 192, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C.3 AES-256", 256, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
};

TEST(AesBlockCipherTest, FipsVectorsEncrypt)
{
    for (const BlockVector& row : FipsVectors) {
        SCOPED_TRACE(row.label);
        std::vector<uint8_t> key = HexBytes(row.key);
        std::vector<uint8_t> plain = HexBytes(row.plain);
        AesKeySchedule schedule;
        ASSERT_EQ(0, AesSetEncryptKey(key.data(), row.keyBits, schedule));
        EXPECT_EQ(static_cast<uint32_t>(16 * (row.keyBits / 32 + 6)), schedule.rounds & 0xFF);
        uint8_t out[16] = {};
        ASSERT_EQ(0, AesEncryptBlock(plain.data(), out, schedule));
        EXPECT_EQ(row.cipher, ToHex(out, 16));
    }
}

TEST(AesBlockCipherTest, FipsVectorsDecrypt)
{
    for (const BlockVector& row : FipsVectors) {
        SCOPED_TRACE(row.label);
        std::vector<uint8_t> key = HexBytes(row.key);
        std::vector<uint8_t> cipher = HexBytes(row.cipher);
        AesKeySchedule schedule;
        ASSERT_EQ(0, AesSetDecryptKey(key.data(), row.keyBits, schedule));
        uint8_t out[16] = {};
        ASSERT_EQ(0, AesDecryptBlock(cipher.data(), out, schedule));
        EXPECT_EQ(row.plain, ToHex(out, 16));
    }
}

TEST(AesBlockCipherTest, BlockInPlace)
{
    std::vector<uint8_t> key = HexBytes(FipsVectors[0].key);
    std::vector<uint8_t> block = HexBytes(FipsVectors[0].plain);
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetEncryptKey(key.data(), 128, schedule));
    ASSERT_EQ(0, AesEncryptBlock(block.data(), block.data(), schedule));
    EXPECT_EQ(FipsVectors[0].cipher, ToHex(block.data(), 16));
    ASSERT_EQ(0, AesDecryptBlock(block.data(), block.data(), schedule));
    EXPECT_EQ(FipsVectors[0].plain, ToHex(block.data(), 16));
}

TEST(AesBlockCipherTest, KeySizesOutsideAesAreRefused)
{
    uint8_t key[32] = {};
    AesKeySchedule schedule;
    memset(&schedule, 0xA5, sizeof(schedule));
    const int sizes[] = {0, 64, 127, 129, 512, -128};
    for (int bits : sizes) {
        SCOPED_TRACE(bits);
        EXPECT_EQ(-1, AesSetEncryptKey(key, bits, schedule));
        EXPECT_EQ(-1, AesSetDecryptKey(key, bits, schedule));
    }
    EXPECT_EQ(-1, AesSetEncryptKey(nullptr, 128, schedule));
    EXPECT_EQ(0xA5A5A5A5u, schedule.rounds);
}

TEST(AesBlockCipherTest, UnknownRoundByteFailsWithoutWriting)
{
    std::vector<uint8_t> key = HexBytes(FipsVectors[0].key);
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetEncryptKey(key.data(), 128, schedule));
    const uint32_t badRounds[] = {0, 16, 159, 161, 176, 240};
    for (uint32_t rounds : badRounds) {
        SCOPED_TRACE(rounds);
        schedule.rounds = rounds;
        uint8_t in[16] = {};
        uint8_t out[16];
        memset(out, 0x5C, sizeof(out));
        EXPECT_EQ(-1, AesEncryptBlock(in, out, schedule));
        EXPECT_EQ(-1, AesDecryptBlock(in, out, schedule));
        EXPECT_EQ("5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c", ToHex(out, 16));
    }
}

// SP 800-38A F.2.1 and F.2.2: CBC-AES128.
const char CbcKey[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char CbcIv[] = "000102030405060708090a0b0c0d0e0f";
const char CbcPlain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char CbcCipher[] = "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
                         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

TEST(AesBlockCipherTest, CbcEncryptSp80038a)
{
    std::vector<uint8_t> key = HexBytes(CbcKey);
    std::vector<uint8_t> chain = HexBytes(CbcIv);
    std::vector<uint8_t> plain = HexBytes(CbcPlain);
    std::vector<uint8_t> out(plain.size());
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetEncryptKey(key.data(), 128, schedule));
    ASSERT_EQ(0, AesCbcEncrypt(plain.data(), out.data(), 64, chain.data(), schedule));
    EXPECT_EQ(CbcCipher, ToHex(out.data(), out.size()));
    // The chaining value is left holding the last cipher block.
    EXPECT_EQ(ToHex(out.data() + 48, 16), ToHex(chain.data(), 16));
}

TEST(AesBlockCipherTest, CbcDecryptSp80038aInPlace)
{
    std::vector<uint8_t> key = HexBytes(CbcKey);
    std::vector<uint8_t> chain = HexBytes(CbcIv);
    std::vector<uint8_t> buffer = HexBytes(CbcCipher);
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetDecryptKey(key.data(), 128, schedule));
    ASSERT_EQ(0, AesCbcDecrypt(buffer.data(), buffer.data(), 64, chain.data(), schedule));
    EXPECT_EQ(CbcPlain, ToHex(buffer.data(), buffer.size()));
    EXPECT_EQ(std::string(CbcCipher).substr(96), ToHex(chain.data(), 16));
}

TEST(AesBlockCipherTest, CbcInTwoCallsEqualsOneCall)
{
    std::vector<uint8_t> key = HexBytes(CbcKey);
    std::vector<uint8_t> chain = HexBytes(CbcIv);
    std::vector<uint8_t> plain = HexBytes(CbcPlain);
    std::vector<uint8_t> out(plain.size());
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetEncryptKey(key.data(), 128, schedule));
    ASSERT_EQ(0, AesCbcEncrypt(plain.data(), out.data(), 16, chain.data(), schedule));
    ASSERT_EQ(0, AesCbcEncrypt(plain.data() + 16, out.data() + 16, 48, chain.data(), schedule));
    EXPECT_EQ(CbcCipher, ToHex(out.data(), out.size()));
}

TEST(AesBlockCipherTest, CbcRefusesPartialBlocksWithoutTouching)
{
    std::vector<uint8_t> key = HexBytes(CbcKey);
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetEncryptKey(key.data(), 128, schedule));
    const int32_t lengths[] = {1, 15, 17, 33, -16, -1};
    for (int32_t length : lengths) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> chain = HexBytes(CbcIv);
        uint8_t in[48] = {};
        uint8_t out[48];
        memset(out, 0x77, sizeof(out));
        EXPECT_EQ(1, AesCbcEncrypt(in, out, length, chain.data(), schedule));
        EXPECT_EQ(1, AesCbcDecrypt(in, out, length, chain.data(), schedule));
        EXPECT_EQ(CbcIv, ToHex(chain.data(), 16));
        for (uint8_t b : out) {
            ASSERT_EQ(0x77, b);
        }
    }
}

TEST(AesBlockCipherTest, CbcOfNothingChangesNothing)
{
    std::vector<uint8_t> key = HexBytes(CbcKey);
    std::vector<uint8_t> chain = HexBytes(CbcIv);
    AesKeySchedule schedule;
    ASSERT_EQ(0, AesSetEncryptKey(key.data(), 128, schedule));
    uint8_t in[16] = {};
    uint8_t out[16] = {};
    EXPECT_EQ(0, AesCbcEncrypt(in, out, 0, chain.data(), schedule));
    EXPECT_EQ(CbcIv, ToHex(chain.data(), 16));
}

}  // namespace
}  // namespace Crypto
}  // namespace Core
