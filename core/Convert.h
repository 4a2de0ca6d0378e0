#ifndef CORE_CONVERT_H
#define CORE_CONVERT_H

#include <cstdint>

#include "core/String.h"

namespace Core {

class ByteArray;

// Numbers to text and back, and Base64 text to bytes. Static only.
// Integer literals are ambiguous among the overloads: pass the exact type
// (Convert::ToHexString(static_cast<uint8_t>(10))).
class Convert
{
public:
    Convert() = delete;

    // Decimal text.
    static String ToString(int32_t value);
    static String ToString(uint32_t value);
    static String ToString(uint64_t value);

    // Upper-case hexadecimal, fixed width: 2 digits for a byte, 4 for a uint16_t.
    static String ToHexString(uint8_t value);
    static String ToHexString(uint16_t value);
    // Two upper-case digits per byte, no separators; count <= 0 or null data gives "".
    static String ToHexString(const uint8_t* data, int32_t count);

    // Decimal text to int32 (strtol, radix 10). True only when the whole text was read;
    // leading white space and a sign are accepted. Refuses 2147483647 and -2147483648
    // (what strtol answers on overflow) and the empty text. value is untouched on false.
    static bool TryParseInt32(const String& text, int32_t& value);

    // Base64 (RFC 4648 alphabet) to bytes. CR, LF and blank are skipped, "=" ends the text,
    // any other character outside the alphabet makes the answer false but decoding goes on.
    // False and data untouched when data cannot be sized.
    static bool FromBase64String(const String& text, ByteArray& data);

private:
    static const String s_Base64Alphabet;
};

}  // namespace Core

#endif  // CORE_CONVERT_H
