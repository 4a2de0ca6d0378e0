#ifndef TESTING_HEXBYTES_H
#define TESTING_HEXBYTES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Testing {

// Test vectors written as hexadecimal text. Blanks are skipped, so "55 41 00 00" reads as
// written; any other character that is not a hex digit, or an odd digit count, throws
// std::invalid_argument so a mistyped vector fails loudly.
std::vector<uint8_t> HexBytes(const char* text);

// Lower-case hexadecimal, no separators, for comparing bytes in readable failures.
std::string ToHex(const uint8_t* bytes, size_t count);
std::string ToHex(const std::vector<uint8_t>& bytes);

}  // namespace Testing

#endif  // TESTING_HEXBYTES_H
