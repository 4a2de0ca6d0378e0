/*
 * Converts integers to decimal or hexadecimal text, decimal text to int32, and Base64 text to
 * bytes, all through static functions. Decimal output uses the CRT _itoa_s family with stack
 * buffers. Hex output indexes HexDigits one nibble at a time. Parsing uses strtol and requires the
 * whole text to be consumed. Base64 decoding first sizes the output for the largest possible
 * result, fills it one group of four values at a time, and then trims it to the bytes actually
 * produced.
 */
#include "core/Convert.h"

#include "core/win32/Windows.h"

#include <climits>
#include <cstdlib>

#include "core/ByteArray.h"
#include "core/String.h"
#include "core/StringReader.h"

namespace Core {

namespace {

// Indexed by a nibble from 0 to 15: the byte 0xC4 gives 'C' then '4'.
const char HexDigits[] = "0123456789ABCDEF";

}  // namespace

// A character's position in this text is its 6-bit Base64 value, which IndexOf looks up.
const String Convert::s_Base64Alphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

String Convert::ToString(int32_t value)
{
    // 33 bytes is enough for the longest radix-2 text plus its terminator, which is far more than
    // decimal needs. A nonzero error code gives the empty String.
    char buffer[33] = {};
    if (_itoa_s(value, buffer, sizeof(buffer), 10) != 0) {
        return String();
    }
    return String(buffer);
}

String Convert::ToString(uint32_t value)
{
    char buffer[33] = {};
    if (_ultoa_s(value, buffer, sizeof(buffer), 10) != 0) {
        return String();
    }
    return String(buffer);
}

String Convert::ToString(uint64_t value)
{
    // 64 binary digits plus the terminator.
    char buffer[65] = {};
    if (_ui64toa_s(value, buffer, sizeof(buffer), 10) != 0) {
        return String();
    }
    return String(buffer);
}

String Convert::ToHexString(uint8_t value)
{
    // value >> 4 gives the high nibble and & 0x0F the low one: 0x0A gives "0A".
    char text[3] = {HexDigits[value >> 4], HexDigits[value & 0x0F], '\0'};
    return String(text);
}

String Convert::ToHexString(uint16_t value)
{
    char text[5] = {HexDigits[(value >> 12) & 0x0F], HexDigits[(value >> 8) & 0x0F],
                    HexDigits[(value >> 4) & 0x0F], HexDigits[value & 0x0F], '\0'};
    return String(text);
}

String Convert::ToHexString(const uint8_t* data, int32_t count)
{
    String text;
    // The limit count <= INT_MAX / 2 keeps 2 * count from overflowing. Reserve sizes the text for
    // every digit before the loop, and if it fails the empty text is returned.
    if (!data || count <= 0 || count > INT_MAX / 2 || !text.Reserve(2 * count)) {
        return text;
    }
    for (int32_t i = 0; i < count; ++i) {
        char pair[2] = {HexDigits[data[i] >> 4], HexDigits[data[i] & 0x0F]};
        text.Append(pair, 2);
    }
    return text;
}

bool Convert::TryParseInt32(const String& text, int32_t& value)
{
    // Nothing to read is no number: strtol would consume nothing and "succeed" with 0.
    if (text.Length() <= 0 || !text.data) {
        return false;
    }
    char* end = nullptr;
    long parsed = strtol(text.data, &end, 10);
    // Reading must stop exactly at Length: "12a" stops after 2 characters, and so does text with a
    // NUL after "12".
    if (end - text.data != text.Length()) {
        return false;
    }
    // strtol answers these on overflow, so they cannot be told from real values.
    if (parsed == LONG_MIN || parsed == LONG_MAX || parsed < INT_MIN || parsed > INT_MAX) {
        return false;
    }
    value = static_cast<int32_t>(parsed);
    return true;
}

bool Convert::FromBase64String(const String& text, ByteArray& data)
{
    // Every 4 characters give at most 3 bytes, so 3/4 of the length plus one is always enough. For
    // example, 8 characters size the output to 7. The product is formed in 64 bits so a long text
    // cannot overflow it.
    int64_t size = static_cast<int64_t>(text.Length()) * 3 / 4 + 1;
    if (size > INT_MAX || !data.SetLength(static_cast<int32_t>(size))) {
        return false;
    }
    // The output was sized first, so empty text now shrinks data to length 0.
    if (text.Length() <= 0) {
        return data.SetLength(0);
    }

    bool valid = true;
    int32_t produced = 0;
    uint8_t group[4] = {};
    int filled = 0;
    StringReader reader(text);
    uint8_t c = 0;
    while (reader.Read(c)) {
        if (c == '\r' || c == '\n' || c == ' ') {
            continue;
        }
        if (c == '=') {
            break;
        }
        // NUL is treated as outside the alphabet and is never passed to IndexOf.
        int index = c == '\0' ? -1 : s_Base64Alphabet.IndexOf(static_cast<char>(c));
        if (index < 0 || index >= 64) {
            valid = false;
            continue;
        }
        group[filled++] = static_cast<uint8_t>(index);
        if (filled == 4) {
            // Four 6-bit values make three bytes. "TWFu" is 19, 22, 5, 46, which gives 19*4+1 =
            // 0x4D, 6*16+1 = 0x61 and 1*64+46 = 0x6E.
            uint8_t bytes[3] = {static_cast<uint8_t>(group[0] * 4 + group[1] / 16),
                                static_cast<uint8_t>((group[1] % 16) * 16 + group[2] / 4),
                                static_cast<uint8_t>((group[2] % 4) * 64 + group[3])};
            // produced < data.length keeps each write inside the sized buffer.
            for (int i = 0; i < 3 && produced < data.length; ++i) {
                data.data[produced++] = bytes[i];
            }
            filled = 0;
        }
    }
    // For example, leftover "TWE" has filled 3 and gives the 2 bytes 4D 61.
    if (filled > 1) {
        // A partial group is completed with zero values and gives one byte less than
        // its values; a single value gives nothing.
        for (int i = filled; i < 4; ++i) {
            group[i] = 0;
        }
        uint8_t bytes[2] = {static_cast<uint8_t>(group[0] * 4 + group[1] / 16),
                            static_cast<uint8_t>((group[1] % 16) * 16 + group[2] / 4)};
        for (int i = 0; i < filled - 1 && produced < data.length; ++i) {
            data.data[produced++] = bytes[i];
        }
    }
    // Trims data from the worst-case size down to the bytes actually written.
    if (!data.SetLength(produced)) {
        return false;
    }
    // On invalid characters data still keeps every byte decoded from the valid ones.
    return valid;
}

}  // namespace Core
