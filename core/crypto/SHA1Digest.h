#ifndef CORE_CRYPTO_SHA1DIGEST_H
#define CORE_CRYPTO_SHA1DIGEST_H

#include <cstdint>

namespace Core {
namespace Crypto {

// Incremental SHA-1 (FIPS 180-1). Call Initialize before the first Update, and again
// before digesting another message: the constructor leaves the context unset, and Final
// leaves the chaining state and bit count of the message just digested in place.
// Not locked; one message on one thread at a time.
class SHA1Digest
{
public:
    static constexpr int DigestSize = 20;

    SHA1Digest();
    virtual ~SHA1Digest();

    // Starts a new message. Answers 1.
    int Initialize();
    // Appends length bytes of data. A length of 0 or less, or null data, adds nothing.
    // Answers 1.
    int Update(const char* data, int length);
    // Pads the message, writes its 20-byte digest and answers 1. A second Final without
    // Initialize does not repeat the digest.
    int Final(uint8_t digest[DigestSize]);

private:
    void AppendByte(uint8_t value);
    void Compress(const uint32_t words[16]);

    uint32_t h[5];          // chaining state
    uint32_t bitCountLow;   // message length in bits, low half
    uint32_t bitCountHigh;  // message length in bits, high half
    uint32_t block[16];     // pending partial block, big-endian words
    uint32_t blockBytes;    // bytes pending in block, 0 to 63
};

}  // namespace Crypto
}  // namespace Core

#endif  // CORE_CRYPTO_SHA1DIGEST_H
