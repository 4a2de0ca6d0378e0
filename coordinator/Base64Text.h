#ifndef COORDINATOR_BASE64TEXT_H
#define COORDINATOR_BASE64TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <botan/secmem.h>

namespace Tollbeck {
namespace Service {

// Base64 as the coordinator's stored and received texts need it. Decoding skips every
// character outside the alphabet (line breaks, blanks, junk), as those texts always
// allowed; the crypto library's own decoder would refuse them, so they are dropped first.
// Static only.
class Base64Text
{
public:
    Base64Text() = delete;

    // The bytes the text stands for, in memory the library wipes. May throw what the crypto
    // library throws (std::exception).
    static Botan::secure_vector<uint8_t> Decode(const char* text, size_t length);
    // On one line: no line breaks, no final newline.
    static std::string Encode(const uint8_t* data, size_t length);
    // Only the characters of the alphabet and '=' of text, in their order.
    static std::string KeepAlphabet(const char* text, size_t length);
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_BASE64TEXT_H
