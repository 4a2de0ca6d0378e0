// Requests on the anti-spam pipe, which any local user can write: the session command
// ("ClientSessionID=" and a decimal id) and the header scan that finds a message's Subject
// for the log. Each is compared with a plain reading of its documented rules.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "antispam/RequestText.h"
#include "core/String.h"
#include "fuzz/FuzzCheck.h"

namespace {

using Core::String;
using Tollbeck::Antispam::RequestText;

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

void CheckSessionCommand(const std::string& input, const String& request)
{
    const std::string prefix = "clientsessionid=";
    const bool command = input.size() >= prefix.size() && Lower(input.substr(0, prefix.size())) == prefix;
    FUZZ_CHECK(RequestText::IsSessionCommand(request) == command);
    if (!command)
        return;
    // The id is what follows the sign, read whole by strtoul in base 10.
    const std::string rest = input.substr(prefix.size());
    char* end = nullptr;
    const unsigned long value = std::strtoul(rest.c_str(), &end, 10);
    const bool whole = !rest.empty() && end == rest.c_str() + rest.size();
    uint32_t id = 0xA5A5A5A5u;
    FUZZ_CHECK(RequestText::ParseSessionId(request, id) == whole);
    FUZZ_CHECK(id == (whole ? static_cast<uint32_t>(value) : 0xA5A5A5A5u));
}

// The header block ends at the first CR LF CR LF; the header starts at the text's beginning
// or after a CR LF inside the block; one blank after the colon is skipped; the value ends at
// the first CR LF not followed by a blank or a tab, or at the end of the text.
bool ReferenceHeader(const std::string& text, const std::string& name, std::string& value)
{
    value.clear();
    const std::string lower = Lower(text);
    const std::string key = Lower(name) + ":";
    const size_t blockEnd = text.find("\r\n\r\n");
    const size_t limit = blockEnd == std::string::npos ? text.size() : blockEnd;
    size_t start;
    if (lower.compare(0, key.size(), key) == 0) {
        start = 0;
    } else {
        const size_t line = lower.find("\r\n" + key);
        if (line == std::string::npos || line >= limit)
            return false;
        start = line + 2;
    }
    start += key.size();
    if (start < text.size() && text[start] == ' ')
        ++start;
    size_t end = text.find("\r\n", start);
    while (end != std::string::npos && end + 2 < text.size() &&
           (text[end + 2] == ' ' || text[end + 2] == '\t'))
        end = text.find("\r\n", end + 2);
    if (end == std::string::npos)
        end = text.size();
    value = text.substr(start, end - start);
    return true;
}

void CheckHeader(const std::string& input, const String& request, const char* name)
{
    String value("stale");
    const bool found = RequestText::GetHeader(request, name, value);
    const std::string got = value.data ? std::string(value.data, static_cast<size_t>(value.Length())) : "";
    // Searches stop at a NUL, as every search of the library's text does; the plain reading
    // is compared on texts without one, and any text must give a part of itself.
    if (input.find('\0') != std::string::npos) {
        FUZZ_CHECK(found || got.empty());
        FUZZ_CHECK(got.size() <= input.size());
        return;
    }
    std::string expected;
    FUZZ_CHECK(found == ReferenceHeader(input, name, expected));
    FUZZ_CHECK(got == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const String request(0, static_cast<int>(size), reinterpret_cast<const char*>(data));
    CheckSessionCommand(input, request);
    CheckHeader(input, request, "Subject");
    CheckHeader(input, request, "X");
    return 0;
}
