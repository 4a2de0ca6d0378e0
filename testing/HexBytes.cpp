/*
 * Parses hex test vectors into bytes by pairing a high digit with the next low digit, and formats
 * bytes back as two lower-case digits each.
 */
#include "testing/HexBytes.h"

#include <stdexcept>

namespace Testing {

namespace {

// Gives the value of one hex digit of either case, or -1 for anything else, which HexBytes turns
// into an exception.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

std::vector<uint8_t> HexBytes(const char* text)
{
    std::vector<uint8_t> bytes;
    // high holds the pending first digit of a pair, or -1 when none is pending; blanks may fall
    // between the two digits, so "5 5" gives 0x55.
    int high = -1;
    // A null text is read as empty and yields no bytes.
    for (const char* at = text; at != nullptr && *at != '\0'; ++at) {
        if (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r')
            continue;
        const int value = DigitValue(*at);
        if (value < 0)
            throw std::invalid_argument(std::string("not a hex digit in vector: ") + text);
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument(std::string("odd digit count in vector: ") + text);
    return bytes;
}

std::string ToHex(const uint8_t* bytes, size_t count)
{
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(Digits[bytes[i] >> 4]);
        text.push_back(Digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

}  // namespace Testing
