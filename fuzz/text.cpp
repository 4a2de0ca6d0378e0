// Text decoders fed by files and the network: Base64 (configuration, login answers),
// hexadecimal, and the raw HTTP headers WinINet hands over. Each is compared with a
// plain reading of its documented rules.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteArray.h"
#include "core/Convert.h"
#include "core/String.h"
#include "core/net/HttpWebResponse.h"
#include "core/net/WebHeaderCollection.h"
#include "fuzz/FuzzCheck.h"
#include "testing/CoreStringText.h"

namespace {

using Core::ByteArray;
using Core::String;
using Testing::CoreStringText;

// CR, LF and blank are skipped, '=' ends the text, anything outside the alphabet makes the
// result false and is skipped; a group of k < 4 values left at the end gives k - 1 bytes.
bool ReferenceBase64(const std::string& text, std::vector<uint8_t>& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    bool valid = true;
    uint32_t group = 0;
    int filled = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ')
            continue;
        if (c == '=')
            break;
        const char* found = c == '\0' ? nullptr : std::strchr(alphabet, c);
        if (!found) {
            valid = false;
            continue;
        }
        group = group << 6 | static_cast<uint32_t>(found - alphabet);
        if (++filled == 4) {
            bytes.push_back(static_cast<uint8_t>(group >> 16));
            bytes.push_back(static_cast<uint8_t>(group >> 8));
            bytes.push_back(static_cast<uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    if (filled > 1) {
        group <<= 6 * (4 - filled);
        for (int i = 0; i < filled - 1; ++i)
            bytes.push_back(static_cast<uint8_t>(group >> (16 - 8 * i)));
    }
    return valid;
}

void CheckBase64(const std::string& input)
{
    ByteArray decoded;
    const bool valid =
        Core::Convert::FromBase64String(String(0, static_cast<int>(input.size()), input.data()), decoded);
    std::vector<uint8_t> expected;
    FUZZ_CHECK(valid == ReferenceBase64(input, expected));
    FUZZ_CHECK(decoded.length == static_cast<int32_t>(expected.size()));
    FUZZ_CHECK(expected.empty() || std::memcmp(decoded.data, expected.data(), expected.size()) == 0);
}

void CheckHex(const std::string& input)
{
    // ParseHex reads a zero-terminated text: the input up to its first NUL.
    const std::string text(input.c_str());
    ByteArray bytes;
    FUZZ_CHECK(bytes.CopyFrom(reinterpret_cast<const uint8_t*>("\xAA\xBB\xCC"), 3) == 1);
    const bool parsed = ByteArray::ParseHex(text.c_str(), bytes);
    if (text.size() % 2 != 0) {
        FUZZ_CHECK(!parsed);
        FUZZ_CHECK(bytes.length == 3 && std::memcmp(bytes.data, "\xAA\xBB\xCC", 3) == 0);
        return;
    }
    FUZZ_CHECK(bytes.length == static_cast<int32_t>(text.size() / 2));
    std::string upper;
    for (char c : text)
        upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const size_t good = std::min(upper.find_first_not_of("0123456789ABCDEF"), upper.size());
    FUZZ_CHECK(parsed == (good == upper.size()));
    // The pairs before the first bad digit are decoded; the written text gives them back.
    const size_t goodPairs = good / 2;
    const std::string written =
        CoreStringText(Core::Convert::ToHexString(bytes.data, static_cast<int32_t>(goodPairs)));
    FUZZ_CHECK(written == upper.substr(0, 2 * goodPairs));

    ByteArray constructed(text.c_str());
    FUZZ_CHECK(!parsed ||
               (constructed.length == bytes.length &&
                (bytes.length == 0 || std::memcmp(constructed.data, bytes.data, bytes.length) == 0)));
}

bool SameName(const std::string& a, const std::string& b)
{
    // Header names match ignoring case; an empty name matches nothing, not even itself.
    return !a.empty() && a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void CheckHeaders(const uint8_t* data, size_t size)
{
    // The text is exactly `size` bytes with no terminator behind it: a read past is a report.
    Core::Net::WebHeaderCollection headers;
    Core::Net::HttpWebResponse::ParseRawHeaders(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                                headers);
    headers.ToString();
    Core::Net::WebHeaderCollection copy;
    headers.CopyTo(copy);

    // Names with a NUL inside do not compare as whole texts; the plain reading below
    // does not model that, so such inputs are only checked for memory faults.
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos)
        return;
    std::vector<std::pair<std::string, std::string>> expected;
    size_t start = 0;
    bool statusLine = true;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        if (statusLine) {
            statusLine = false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = line.substr(0, colon);
        const size_t valueStart = std::min(line.find_first_not_of(" \t", colon + 1), line.size());
        for (auto entry = expected.begin(); entry != expected.end(); ++entry) {
            if (SameName(entry->first, name)) {
                expected.erase(entry);
                break;
            }
        }
        expected.emplace_back(name, line.substr(valueStart));
    }

    FUZZ_CHECK(headers.Count() == static_cast<int>(expected.size()));
    size_t index = 0;
    for (Core::Dictionary<String, String>::Enumerator entry(headers.Entries()); entry.HasCurrent();
         entry.MoveNext()) {
        FUZZ_CHECK(CoreStringText(entry.Key()) == expected[index].first);
        FUZZ_CHECK(CoreStringText(entry.Value()) == expected[index].second);
        ++index;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x7FFFFFF)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckBase64(input);
    CheckHex(input);
    CheckHeaders(data, size);
    return 0;
}
