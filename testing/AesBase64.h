#ifndef TESTING_AESBASE64_H
#define TESTING_AESBASE64_H

#include <string>

namespace Testing {

// Base64 on one line of AES-128-CBC with PKCS#7 padding (the form of the encrypted
// configuration file, as `openssl enc -aes-128-cbc -base64 -A` writes it), made with the
// library's own AES, so the tests check the crypto library's output against another
// implementation. Keys and IVs are 32 hexadecimal digits.
class AesBase64
{
public:
    static std::string Encrypt(const std::string& plain, const char* keyHex, const char* ivHex);
    // False when the text is no Base64 or the padding is wrong; CR, LF and blanks are skipped.
    static bool Decrypt(const std::string& text, const char* keyHex, const char* ivHex, std::string& plain);
};

}  // namespace Testing

#endif  // TESTING_AESBASE64_H
