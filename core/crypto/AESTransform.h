#ifndef CORE_CRYPTO_AESTRANSFORM_H
#define CORE_CRYPTO_AESTRANSFORM_H

#include <cstdint>

#include "core/ByteArray.h"
#include "core/crypto/AesBlockCipher.h"
#include "core/crypto/ICryptoTransform.h"

namespace Core {
namespace Crypto {

// Encrypts or decrypts one message with AES in CBC mode and PKCS#7 padding. The chaining
// value moves on with every call: make a new transform for each message.
//
// Encrypting n bytes: TransformBlock consumes the whole blocks (k bytes), TransformFinalBlock
// gives the padded last block (16 bytes); the cipher text is 16 x (n / 16 + 1) bytes.
// Decrypting: TransformBlock holds the last block back when count is a whole number of blocks
// above 16; TransformFinalBlock strips that block's padding. A single 16-byte message is
// decrypted in full by TransformBlock (padding included) and the final call then fails:
// the records carry their own length.
class AESTransform : public ICryptoTransform
{
public:
    static constexpr int32_t EncryptDirection = 0;
    static constexpr int32_t DecryptDirection = 1;
    static constexpr int32_t BlockSize = 16;

    // A new transform, owned by the caller; null when the key is not keySize / 8 bytes
    // (keySize 128, 192 or 256), the IV is not 16 bytes, the direction is unknown, mode or
    // padding is not 0 (CBC, PKCS#7: the only ones there are) or memory runs out.
    static AESTransform* Create(int32_t direction, int32_t keySize, int32_t mode, int32_t padding,
                                const ByteArray& key, const ByteArray& iv);

    AESTransform(const AESTransform&) = delete;
    AESTransform& operator=(const AESTransform&) = delete;
    // Wipes the key, the chaining value and the schedules.
    ~AESTransform() override;

    int32_t InputBlockSize() const override;
    int32_t OutputBlockSize() const override;
    // Negative count or offsets, or null buffers with bytes to move, answer 0.
    int32_t TransformBlock(const uint8_t* input, int32_t inputOffset, int32_t count, uint8_t* output,
                           int32_t outputOffset) override;
    // Negative count or offset, or a null input with bytes to read, answer false.
    bool TransformFinalBlock(const uint8_t* input, int32_t inputOffset, int32_t count,
                             Core::ByteArray& output) override;

private:
    AESTransform(int32_t direction, int32_t keySize, int32_t mode, int32_t padding);

    int32_t direction;
    int32_t keySize;
    int32_t mode;
    int32_t padding;
    ByteArray key;
    ByteArray iv;  // the CBC chaining value, overwritten by every call
    AesKeySchedule encryptSchedule;
    AesKeySchedule decryptSchedule;
};

}  // namespace Crypto
}  // namespace Core

#endif  // CORE_CRYPTO_AESTRANSFORM_H
