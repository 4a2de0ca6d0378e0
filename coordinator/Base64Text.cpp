/*
 * Converts between bytes and Base64 text through the crypto library's pipe filters. Decode first
 * runs the text through KeepAlphabet, so the library's decoder sees only alphabet characters and
 * '='. Encode asks the encoder for a single line.
 */
#include "coordinator/Base64Text.h"

#include <botan/b64_filt.h>
#include <botan/pipe.h>

namespace Tollbeck {
namespace Service {

namespace {

bool InAlphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

Botan::secure_vector<uint8_t> Base64Text::Decode(const char* text, size_t length)
{
    const std::string clean = KeepAlphabet(text, length);
    Botan::Pipe pipe(new Botan::Base64_Decoder);
    pipe.process_msg(reinterpret_cast<const uint8_t*>(clean.data()), clean.size());
    return pipe.read_all();
}

std::string Base64Text::Encode(const uint8_t* data, size_t length)
{
    Botan::Pipe pipe(new Botan::Base64_Encoder(false));
    pipe.process_msg(data, length);
    return pipe.read_all_as_string();
}

std::string Base64Text::KeepAlphabet(const char* text, size_t length)
{
    std::string clean;
    // A null text gives an empty string whatever length says, so Decode(nullptr, n) yields no
    // bytes.
    if (text == nullptr)
        return clean;
    // The filtered text is never longer than the input, so one reservation covers every append.
    clean.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (InAlphabet(text[i]))
            clean += text[i];
    }
    return clean;
}

}  // namespace Service
}  // namespace Tollbeck
