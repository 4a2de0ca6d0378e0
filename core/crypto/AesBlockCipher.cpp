#include "core/crypto/AesBlockCipher.h"

#include "core/win32/Windows.h"

#include <cstring>

namespace Core {
namespace Crypto {

namespace {

// FIPS-197 figure 7 and its inverse (figure 14).
const uint8_t SBox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16,
};

const uint8_t InvSBox[256] = {
    0x52, 0x09, 0x6a, 0xd5, 0x30, 0x36, 0xa5, 0x38, 0xbf, 0x40, 0xa3, 0x9e, 0x81, 0xf3, 0xd7, 0xfb,
    0x7c, 0xe3, 0x39, 0x82, 0x9b, 0x2f, 0xff, 0x87, 0x34, 0x8e, 0x43, 0x44, 0xc4, 0xde, 0xe9, 0xcb,
    0x54, 0x7b, 0x94, 0x32, 0xa6, 0xc2, 0x23, 0x3d, 0xee, 0x4c, 0x95, 0x0b, 0x42, 0xfa, 0xc3, 0x4e,
    0x08, 0x2e, 0xa1, 0x66, 0x28, 0xd9, 0x24, 0xb2, 0x76, 0x5b, 0xa2, 0x49, 0x6d, 0x8b, 0xd1, 0x25,
    0x72, 0xf8, 0xf6, 0x64, 0x86, 0x68, 0x98, 0x16, 0xd4, 0xa4, 0x5c, 0xcc, 0x5d, 0x65, 0xb6, 0x92,
    0x6c, 0x70, 0x48, 0x50, 0xfd, 0xed, 0xb9, 0xda, 0x5e, 0x15, 0x46, 0x57, 0xa7, 0x8d, 0x9d, 0x84,
    0x90, 0xd8, 0xab, 0x00, 0x8c, 0xbc, 0xd3, 0x0a, 0xf7, 0xe4, 0x58, 0x05, 0xb8, 0xb3, 0x45, 0x06,
    0xd0, 0x2c, 0x1e, 0x8f, 0xca, 0x3f, 0x0f, 0x02, 0xc1, 0xaf, 0xbd, 0x03, 0x01, 0x13, 0x8a, 0x6b,
    0x3a, 0x91, 0x11, 0x41, 0x4f, 0x67, 0xdc, 0xea, 0x97, 0xf2, 0xcf, 0xce, 0xf0, 0xb4, 0xe6, 0x73,
    0x96, 0xac, 0x74, 0x22, 0xe7, 0xad, 0x35, 0x85, 0xe2, 0xf9, 0x37, 0xe8, 0x1c, 0x75, 0xdf, 0x6e,
    0x47, 0xf1, 0x1a, 0x71, 0x1d, 0x29, 0xc5, 0x89, 0x6f, 0xb7, 0x62, 0x0e, 0xaa, 0x18, 0xbe, 0x1b,
    0xfc, 0x56, 0x3e, 0x4b, 0xc6, 0xd2, 0x79, 0x20, 0x9a, 0xdb, 0xc0, 0xfe, 0x78, 0xcd, 0x5a, 0xf4,
    0x1f, 0xdd, 0xa8, 0x33, 0x88, 0x07, 0xc7, 0x31, 0xb1, 0x12, 0x10, 0x59, 0x27, 0x80, 0xec, 0x5f,
    0x60, 0x51, 0x7f, 0xa9, 0x19, 0xb5, 0x4a, 0x0d, 0x2d, 0xe5, 0x7a, 0x9f, 0x93, 0xc9, 0x9c, 0xef,
    0xa0, 0xe0, 0x3b, 0x4d, 0xae, 0x2a, 0xf5, 0xb0, 0xc8, 0xeb, 0xbb, 0x3c, 0x83, 0x53, 0x99, 0x61,
    0x17, 0x2b, 0x04, 0x7e, 0xba, 0x77, 0xd6, 0x26, 0xe1, 0x69, 0x14, 0x63, 0x55, 0x21, 0x0c, 0x7d,
};

const uint8_t RoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1b, 0x36};

// Multiplication by x in GF(2^8).
inline uint8_t XTime(uint8_t b)
{
    return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0x00));
}

inline uint8_t Multiply(uint8_t a, uint8_t b)
{
    uint8_t result = 0;
    while (b) {
        if (b & 1) {
            result ^= a;
        }
        a = XTime(a);
        b >>= 1;
    }
    return result;
}

inline uint32_t LoadBigEndian(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBigEndian(uint32_t w, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

inline uint32_t SubWord(uint32_t w)
{
    return (static_cast<uint32_t>(SBox[(w >> 24) & 0xff]) << 24) |
           (static_cast<uint32_t>(SBox[(w >> 16) & 0xff]) << 16) |
           (static_cast<uint32_t>(SBox[(w >> 8) & 0xff]) << 8) | static_cast<uint32_t>(SBox[w & 0xff]);
}

inline uint32_t RotWord(uint32_t w)
{
    return (w << 8) | (w >> 24);
}

// Rounds of a schedule from its round byte, 0 when the byte is not one we know.
int RoundsOf(const AesKeySchedule& schedule)
{
    switch (schedule.rounds & 0xff) {
    case 160:
        return 10;
    case 192:
        return 12;
    case 224:
        return 14;
    default:
        return 0;
    }
}

// FIPS-197 section 5.2. Both directions use the same words: decryption runs the inverse
// cipher of section 5.3 over them in reverse order.
int ExpandKey(const uint8_t* key, int keyBits, AesKeySchedule& schedule)
{
    int nk;
    switch (keyBits) {
    case 128:
        nk = 4;
        break;
    case 192:
        nk = 6;
        break;
    case 256:
        nk = 8;
        break;
    default:
        return -1;
    }
    if (!key) {
        return -1;
    }
    int rounds = nk + 6;
    int total = 4 * (rounds + 1);
    memset(&schedule, 0, sizeof(schedule));
    for (int i = 0; i < nk; ++i) {
        schedule.roundKeys[i] = LoadBigEndian(key + 4 * i);
    }
    for (int i = nk; i < total; ++i) {
        uint32_t temp = schedule.roundKeys[i - 1];
        if (i % nk == 0) {
            temp = SubWord(RotWord(temp)) ^ (static_cast<uint32_t>(RoundConstants[i / nk - 1]) << 24);
        } else if (nk > 6 && i % nk == 4) {
            temp = SubWord(temp);
        }
        schedule.roundKeys[i] = schedule.roundKeys[i - nk] ^ temp;
    }
    schedule.rounds = static_cast<uint32_t>(16 * rounds);
    return 0;
}

// The state is column-major as in FIPS-197: state[r + 4c] holds row r, column c.
void AddRoundKey(uint8_t* state, const uint32_t* words)
{
    for (int c = 0; c < 4; ++c) {
        state[4 * c] ^= static_cast<uint8_t>(words[c] >> 24);
        state[4 * c + 1] ^= static_cast<uint8_t>(words[c] >> 16);
        state[4 * c + 2] ^= static_cast<uint8_t>(words[c] >> 8);
        state[4 * c + 3] ^= static_cast<uint8_t>(words[c]);
    }
}

void SubBytes(uint8_t* state, const uint8_t* box)
{
    for (int i = 0; i < 16; ++i) {
        state[i] = box[state[i]];
    }
}

// Row r moves r columns to the left (encrypting) or right (decrypting).
void ShiftRows(uint8_t* state, bool inverse)
{
    uint8_t copy[16];
    memcpy(copy, state, 16);
    for (int r = 1; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            state[r + 4 * c] = copy[r + 4 * from];
        }
    }
}

void MixColumns(uint8_t* state)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = state + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        uint8_t all = static_cast<uint8_t>(a0 ^ a1 ^ a2 ^ a3);
        col[0] = static_cast<uint8_t>(a0 ^ all ^ XTime(static_cast<uint8_t>(a0 ^ a1)));
        col[1] = static_cast<uint8_t>(a1 ^ all ^ XTime(static_cast<uint8_t>(a1 ^ a2)));
        col[2] = static_cast<uint8_t>(a2 ^ all ^ XTime(static_cast<uint8_t>(a2 ^ a3)));
        col[3] = static_cast<uint8_t>(a3 ^ all ^ XTime(static_cast<uint8_t>(a3 ^ a0)));
    }
}

void InvMixColumns(uint8_t* state)
{
    for (int c = 0; c < 4; ++c) {
        uint8_t* col = state + 4 * c;
        uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        col[0] =
            static_cast<uint8_t>(Multiply(a0, 14) ^ Multiply(a1, 11) ^ Multiply(a2, 13) ^ Multiply(a3, 9));
        col[1] =
            static_cast<uint8_t>(Multiply(a0, 9) ^ Multiply(a1, 14) ^ Multiply(a2, 11) ^ Multiply(a3, 13));
        col[2] =
            static_cast<uint8_t>(Multiply(a0, 13) ^ Multiply(a1, 9) ^ Multiply(a2, 14) ^ Multiply(a3, 11));
        col[3] =
            static_cast<uint8_t>(Multiply(a0, 11) ^ Multiply(a1, 13) ^ Multiply(a2, 9) ^ Multiply(a3, 14));
    }
}

void XorBlock(uint8_t* target, const uint8_t* other)
{
    for (int i = 0; i < 16; ++i) {
        target[i] ^= other[i];
    }
}

}  // namespace

int AesSetEncryptKey(const uint8_t* key, int keyBits, AesKeySchedule& schedule)
{
    return ExpandKey(key, keyBits, schedule);
}

int AesSetDecryptKey(const uint8_t* key, int keyBits, AesKeySchedule& schedule)
{
    return ExpandKey(key, keyBits, schedule);
}

int AesEncryptBlock(const uint8_t* input, uint8_t* output, const AesKeySchedule& schedule)
{
    int rounds = RoundsOf(schedule);
    if (rounds == 0) {
        return -1;
    }
    uint8_t state[16];
    memcpy(state, input, 16);
    AddRoundKey(state, schedule.roundKeys);
    for (int round = 1; round < rounds; ++round) {
        SubBytes(state, SBox);
        ShiftRows(state, false);
        MixColumns(state);
        AddRoundKey(state, schedule.roundKeys + 4 * round);
    }
    SubBytes(state, SBox);
    ShiftRows(state, false);
    AddRoundKey(state, schedule.roundKeys + 4 * rounds);
    memcpy(output, state, 16);
    SecureZeroMemory(state, sizeof(state));
    return 0;
}

int AesDecryptBlock(const uint8_t* input, uint8_t* output, const AesKeySchedule& schedule)
{
    int rounds = RoundsOf(schedule);
    if (rounds == 0) {
        return -1;
    }
    uint8_t state[16];
    memcpy(state, input, 16);
    AddRoundKey(state, schedule.roundKeys + 4 * rounds);
    for (int round = rounds - 1; round > 0; --round) {
        ShiftRows(state, true);
        SubBytes(state, InvSBox);
        AddRoundKey(state, schedule.roundKeys + 4 * round);
        InvMixColumns(state);
    }
    ShiftRows(state, true);
    SubBytes(state, InvSBox);
    AddRoundKey(state, schedule.roundKeys);
    memcpy(output, state, 16);
    SecureZeroMemory(state, sizeof(state));
    return 0;
}

int AesCbcEncrypt(const uint8_t* input, uint8_t* output, int32_t length, uint8_t* chain,
                  const AesKeySchedule& schedule)
{
    if (length < 0 || length % 16 != 0) {
        return 1;
    }
    if (RoundsOf(schedule) == 0) {
        return -1;
    }
    for (int32_t offset = 0; offset < length; offset += 16) {
        XorBlock(chain, input + offset);
        AesEncryptBlock(chain, chain, schedule);
        memcpy(output + offset, chain, 16);
    }
    return 0;
}

int AesCbcDecrypt(const uint8_t* input, uint8_t* output, int32_t length, uint8_t* chain,
                  const AesKeySchedule& schedule)
{
    if (length < 0 || length % 16 != 0) {
        return 1;
    }
    if (RoundsOf(schedule) == 0) {
        return -1;
    }
    uint8_t cipherBlock[16];
    uint8_t plainBlock[16];
    for (int32_t offset = 0; offset < length; offset += 16) {
        // Kept before the output is written: input and output may be the same buffer.
        memcpy(cipherBlock, input + offset, 16);
        AesDecryptBlock(cipherBlock, plainBlock, schedule);
        XorBlock(plainBlock, chain);
        memcpy(output + offset, plainBlock, 16);
        memcpy(chain, cipherBlock, 16);
    }
    SecureZeroMemory(plainBlock, sizeof(plainBlock));
    return 0;
}

}  // namespace Crypto
}  // namespace Core
