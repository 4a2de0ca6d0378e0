#ifndef CORE_CRYPTO_AES_H
#define CORE_CRYPTO_AES_H

#include <cstdint>

#include "core/ByteArray.h"
#include "core/crypto/ICryptoTransform.h"

namespace Core {
namespace Crypto {

// Makes AES transforms: AES-128, CBC, PKCS#7 (the settings of the pipe records).
class AES
{
public:
    static constexpr int32_t CbcMode = 0;
    static constexpr int32_t Pkcs7Padding = 0;

    // KeySize 128, CBC, PKCS#7; Key and IV empty.
    AES();
    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;
    // Wipes and frees Key and IV.
    virtual ~AES();

    // A new transform of one message, owned by the caller (delete through ICryptoTransform);
    // null unless key is KeySize / 8 bytes and iv is 16 bytes. Key and IV below are not read.
    ICryptoTransform* CreateEncryptor(const ByteArray& key, const ByteArray& iv) const;
    ICryptoTransform* CreateDecryptor(const ByteArray& key, const ByteArray& iv) const;

    int32_t KeySize;  // bits
    int32_t Mode;
    int32_t Padding;
    ByteArray Key;
    ByteArray IV;
};

}  // namespace Crypto
}  // namespace Core

#endif  // CORE_CRYPTO_AES_H
