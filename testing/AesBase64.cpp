/*
 * Makes Base64 AES text for the tests and reads it back. Encrypt runs the plain text through the
 * library's encryptor with the hexadecimal key and IV and encodes the result. Decrypt decodes the
 * text, requires a nonzero multiple of 16 bytes, deciphers, and strips the padding in the
 * single-block case. Both go through Transform, which feeds whole blocks to TransformBlock and the
 * remainder to TransformFinalBlock.
 */
#include "testing/AesBase64.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteArray.h"
#include "core/Convert.h"
#include "core/String.h"
#include "core/crypto/AES.h"
#include "core/crypto/ICryptoTransform.h"

namespace Testing {

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each 3 bytes become 4 characters, with '=' for every byte missing from a short last group: 2
// bytes give three characters and '=', 1 byte gives two characters and '=='.
std::string ToBase64(const std::vector<uint8_t>& bytes)
{
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            group |= bytes[i + 2];
        text += Alphabet[(group >> 18) & 63];
        text += Alphabet[(group >> 12) & 63];
        text += i + 1 < bytes.size() ? Alphabet[(group >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? Alphabet[group & 63] : '=';
    }
    return text;
}

// Runs bytes through a transform: whole blocks, then the final block.
bool Transform(Core::Crypto::ICryptoTransform* transform, const uint8_t* input, int32_t count,
               std::vector<uint8_t>& output)
{
    if (transform == nullptr)
        return false;
    // Room for count bytes plus one more block, the most that padding can add.
    output.assign(static_cast<size_t>(count) + 16, 0);
    // TransformBlock answers how many bytes it wrote from the input; a negative count is a
    // failure.
    const int32_t whole = transform->TransformBlock(input, 0, count, output.data(), 0);
    if (whole < 0)
        return false;
    if (whole == count) {
        // A lone block is deciphered whole, its padding included.
        output.resize(static_cast<size_t>(whole));
        return true;
    }
    Core::ByteArray last;
    if (!transform->TransformFinalBlock(input, whole, count - whole, last))
        return false;
    // output is cut to the bytes TransformBlock wrote before the final block's bytes are appended.
    output.resize(static_cast<size_t>(whole));
    output.insert(output.end(), last.data, last.data + last.length);
    return true;
}

}  // namespace

std::string AesBase64::Encrypt(const std::string& plain, const char* keyHex, const char* ivHex)
{
    Core::Crypto::AES aes;
    Core::ByteArray key(keyHex);
    Core::ByteArray iv(ivHex);
    std::unique_ptr<Core::Crypto::ICryptoTransform> encryptor(aes.CreateEncryptor(key, iv));
    std::vector<uint8_t> cipher;
    if (!Transform(encryptor.get(), reinterpret_cast<const uint8_t*>(plain.data()),
                   static_cast<int32_t>(plain.size()), cipher))
        return std::string();
    return ToBase64(cipher);
}

bool AesBase64::Decrypt(const std::string& text, const char* keyHex, const char* ivHex, std::string& plain)
{
    Core::ByteArray cipher;
    // Text that is not Base64, an empty cipher, or a length that is not a multiple of the 16-byte
    // block is rejected before any key is built.
    if (!Core::Convert::FromBase64String(text.c_str(), cipher) || cipher.length == 0 ||
        cipher.length % 16 != 0)
        return false;
    Core::Crypto::AES aes;
    Core::ByteArray key(keyHex);
    Core::ByteArray iv(ivHex);
    std::unique_ptr<Core::Crypto::ICryptoTransform> decryptor(aes.CreateDecryptor(key, iv));
    std::vector<uint8_t> bytes;
    if (!Transform(decryptor.get(), cipher.data, cipher.length, bytes))
        return false;
    // Transform keeps the padding of a lone block, so it is removed here: a last byte of 5 leaves
    // 11 bytes, and 0 or more than 16 is not valid padding.
    if (bytes.size() == 16) {
        const uint8_t pad = bytes[15];
        if (pad == 0 || pad > 16)
            return false;
        bytes.resize(16 - pad);
    }
    plain.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace Testing
