/*
 * Makes AES transforms from the fixed settings in its fields. A key or IV of the wrong length is
 * refused before Create sees it, and the caller owns any transform returned.
 */
#include "core/crypto/AES.h"

#include "core/crypto/AESTransform.h"

namespace Core {
namespace Crypto {

AES::AES() : KeySize(128), Mode(CbcMode), Padding(Pkcs7Padding) {}

AES::~AES()
{
    Key.Wipe();
    IV.Wipe();
}

ICryptoTransform* AES::CreateEncryptor(const ByteArray& key, const ByteArray& iv) const
{
    // A KeySize of 128 asks for a 16-byte key, and the IV must be one 16-byte block.
    if (key.length != KeySize / 8 || iv.length != AESTransform::BlockSize) {
        return nullptr;
    }
    return AESTransform::Create(AESTransform::EncryptDirection, KeySize, Mode, Padding, key, iv);
}

ICryptoTransform* AES::CreateDecryptor(const ByteArray& key, const ByteArray& iv) const
{
    if (key.length != KeySize / 8 || iv.length != AESTransform::BlockSize) {
        return nullptr;
    }
    return AESTransform::Create(AESTransform::DecryptDirection, KeySize, Mode, Padding, key, iv);
}

}  // namespace Crypto
}  // namespace Core
