#ifndef CORE_CRYPTO_AESBLOCKCIPHER_H
#define CORE_CRYPTO_AESBLOCKCIPHER_H

#include <cstdint>

// The AES block cipher (FIPS-197) and CBC over whole blocks, under Core::Crypto::AESTransform.

namespace Core {
namespace Crypto {

// An expanded key: up to 60 round-key words, then a word whose first (low) byte holds
// 16 x the number of rounds: 160 (128-bit key), 192 (192-bit) or 224 (256-bit).
struct AesKeySchedule
{
    uint32_t roundKeys[60];
    uint32_t rounds;
};

// Expand a key of keyBits (128, 192 or 256) for encryption or decryption. 0, or -1 for
// another size or a null key (schedule untouched).
int AesSetEncryptKey(const uint8_t* key, int keyBits, AesKeySchedule& schedule);
int AesSetDecryptKey(const uint8_t* key, int keyBits, AesKeySchedule& schedule);

// One 16-byte block; input and output may be the same. 0, or -1 when the schedule's
// round byte is not 160, 192 or 224 (output untouched).
int AesEncryptBlock(const uint8_t* input, uint8_t* output, const AesKeySchedule& schedule);
int AesDecryptBlock(const uint8_t* input, uint8_t* output, const AesKeySchedule& schedule);

// CBC over `length` bytes of whole blocks; chain is the 16-byte chaining value, left
// holding the last cipher block. Input and output may be the same buffer. 0, or 1
// without touching anything when length is negative or not a multiple of 16; -1 for a
// bad schedule.
int AesCbcEncrypt(const uint8_t* input, uint8_t* output, int32_t length, uint8_t* chain,
                  const AesKeySchedule& schedule);
int AesCbcDecrypt(const uint8_t* input, uint8_t* output, int32_t length, uint8_t* chain,
                  const AesKeySchedule& schedule);

}  // namespace Crypto
}  // namespace Core

#endif  // CORE_CRYPTO_AESBLOCKCIPHER_H
