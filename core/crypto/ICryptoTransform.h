#ifndef CORE_CRYPTO_ICRYPTOTRANSFORM_H
#define CORE_CRYPTO_ICRYPTOTRANSFORM_H

#include <cstdint>

namespace Core {

class ByteArray;

namespace Crypto {

// A one-way block transform of one message: whole blocks through TransformBlock, then the
// last (padded) block through TransformFinalBlock. Owners delete it through this interface.
class ICryptoTransform
{
public:
    virtual ~ICryptoTransform() {}
    virtual int32_t InputBlockSize() const = 0;
    virtual int32_t OutputBlockSize() const = 0;
    // Transforms whole blocks from input + inputOffset to output + outputOffset; answers
    // the input bytes consumed (equal to the bytes written).
    virtual int32_t TransformBlock(const uint8_t* input, int32_t inputOffset, int32_t count, uint8_t* output,
                                   int32_t outputOffset) = 0;
    // Transforms the last block; output is resized to the result.
    virtual bool TransformFinalBlock(const uint8_t* input, int32_t inputOffset, int32_t count,
                                     Core::ByteArray& output) = 0;
};

}  // namespace Crypto
}  // namespace Core

#endif  // CORE_CRYPTO_ICRYPTOTRANSFORM_H
