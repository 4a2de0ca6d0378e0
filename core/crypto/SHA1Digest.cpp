/*
 * Computes SHA-1 incrementally. Update passes whole 64-byte blocks straight to Compress and
 * buffers the rest byte by byte through AppendByte, which compresses each block it fills. Final
 * pads the buffered tail, appends the 64-bit bit count and writes the chaining words big-endian.
 * All state lives in members that Initialize must set first.
 */
#include "core/crypto/SHA1Digest.h"

namespace Core {
namespace Crypto {

namespace {

// Bits must be 1 to 31; the calls here use only 1, 5 and 30.
inline uint32_t RotateLeft(uint32_t value, int bits)
{
    return (value << bits) | (value >> (32 - bits));
}

// The first byte becomes the most significant, so bytes 01 02 03 04 load as 0x01020304.
inline uint32_t LoadBigEndian(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

}  // namespace

// The context is left unset on purpose: Initialize is the one place that starts a message.
SHA1Digest::SHA1Digest() {}

SHA1Digest::~SHA1Digest() {}

int SHA1Digest::Initialize()
{
    h[0] = 0x67452301u;
    h[1] = 0xEFCDAB89u;
    h[2] = 0x98BADCFEu;
    h[3] = 0x10325476u;
    h[4] = 0xC3D2E1F0u;
    bitCountLow = 0;
    bitCountHigh = 0;
    for (uint32_t& word : block)
        word = 0;
    blockBytes = 0;
    return 1;
}

int SHA1Digest::Update(const char* data, int length)
{
    if (data == nullptr || length <= 0)
        return 1;

    // Widened to 64 bits so the count carries into the high half: 536870912 bytes is 2^32 bits,
    // which adds 0 to the low half and 1 to the high half.
    const uint64_t bits = static_cast<uint64_t>(length) * 8u;
    const uint32_t oldLow = bitCountLow;
    bitCountLow += static_cast<uint32_t>(bits);
    if (bitCountLow < oldLow)
        ++bitCountHigh;
    bitCountHigh += static_cast<uint32_t>(bits >> 32);

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    uint32_t remaining = static_cast<uint32_t>(length);

    // Top up a pending partial block first.
    while (blockBytes != 0 && remaining > 0) {
        // When the 64th byte lands, AppendByte compresses and resets blockBytes to 0, which ends
        // this loop, so the block loop below starts only on an empty buffer.
        AppendByte(*bytes++);
        --remaining;
    }

    // Whole blocks go straight from the caller's data.
    while (remaining >= 64) {
        uint32_t words[16];
        for (int i = 0; i < 16; ++i)
            words[i] = LoadBigEndian(bytes + 4 * i);
        Compress(words);
        bytes += 64;
        remaining -= 64;
    }

    // At most 63 bytes are left here; they wait in block for the next Update or Final.
    while (remaining > 0) {
        AppendByte(*bytes++);
        --remaining;
    }
    return 1;
}

int SHA1Digest::Final(uint8_t digest[DigestSize])
{
    // The bit count is taken before padding, which AppendByte does not count.
    const uint32_t low = bitCountLow;
    const uint32_t high = bitCountHigh;

    // With a 55-byte tail, the 0x80 brings blockBytes to 56 and the length fits at once. With a
    // 56-byte tail it brings 57, zeros fill to 64 and compress, then 56 more zeros start a second
    // block.
    AppendByte(0x80);
    // AppendByte compresses when the block fills; from 56 bytes of tail on, the length
    // no longer fits and the padding spills into a second block.
    while (blockBytes != 56)
        AppendByte(0);
    block[14] = high;
    block[15] = low;
    Compress(block);
    blockBytes = 0;

    for (int i = 0; i < 5; ++i) {
        digest[4 * i] = static_cast<uint8_t>(h[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(h[i]);
    }
    return 1;
}

void SHA1Digest::AppendByte(uint8_t value)
{
    // A blockBytes of 5 gives word 1, shift 16: each word fills from its most significant byte
    // down.
    const uint32_t index = blockBytes >> 2;
    const uint32_t shift = 24 - 8 * (blockBytes & 3);
    // A fresh word is cleared first, since block still holds the words of the last compressed
    // block.
    if ((blockBytes & 3) == 0)
        block[index] = 0;
    block[index] |= static_cast<uint32_t>(value) << shift;
    if (++blockBytes == 64) {
        Compress(block);
        blockBytes = 0;
    }
}

void SHA1Digest::Compress(const uint32_t words[16])
{
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = words[t];
    for (int t = 16; t < 80; ++t)
        w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        uint32_t k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t temp = RotateLeft(a, 5) + f + e + w[t] + k;
        e = d;
        d = c;
        c = RotateLeft(b, 30);
        b = a;
        a = temp;
    }
    // The round result is added into the chaining state, so each block builds on all the blocks
    // before it.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

}  // namespace Crypto
}  // namespace Core
