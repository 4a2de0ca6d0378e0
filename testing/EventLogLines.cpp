/*
 * Parses a debug log in which each ReportEventW string appears as one quoted, escaped line. Read
 * loads the file in 1 MiB chunks, splits it on newlines and hands each whole line to Decode. It
 * then tallies each decoded string three ways: exact texts, Key=[value] fragments, and an ordered
 * list of error-level strings. Count, CountBracketed and CountErrorsHolding only query these
 * tallies, so Read must come first, and each successful Read replaces them.
 */
#include "testing/EventLogLines.h"

#include "core/win32/Windows.h"

#include <cstdlib>
#include <cwctype>
#include <vector>

#include "core/win32/ScopedHandle.h"

namespace Testing {

namespace {

// Decoding starts right after this marker, so the opening quote is taken with it; sizeof counts
// the terminating zero, hence the - 1 where it is used.
const char Marker[] = ":eventlog:ReportEventW L\"";
// What an error entry's lines carry before the marker: "<thread>:err".
const char ErrorLevel[] = ":err";

// Every "Key=[value]" in the text, as "Key=[value]".
void AddBracketed(const std::wstring& text, std::map<std::wstring, int>& parts)
{
    // For each "=[" the key is found by walking back over letters: in "a\r\nPackage=[C:\x.msi]"
    // the walk stops at '\n', giving "Package=[C:\x.msi]". An "=[" with no later ']' ends the
    // scan.
    for (size_t open = text.find(L"=["); open != std::wstring::npos; open = text.find(L"=[", open + 2)) {
        const size_t close = text.find(L']', open);
        if (close == std::wstring::npos)
            return;
        size_t keyStart = open;
        while (keyStart > 0 && iswalpha(text[keyStart - 1]))
            --keyStart;
        ++parts[text.substr(keyStart, close + 1 - keyStart)];
    }
}

}  // namespace

bool EventLogLines::Decode(const std::string& line, std::wstring& text)
{
    const size_t start = line.find(Marker);
    if (start == std::string::npos)
        return false;
    text.clear();
    // Each byte that is not a backslash is widened on its own, so a byte above 0x7F becomes that
    // byte's code rather than part of a multi-byte sequence.
    for (size_t i = start + sizeof(Marker) - 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            return true;
        if (c != '\\') {
            text += static_cast<wchar_t>(static_cast<unsigned char>(c));
            continue;
        }
        // A backslash as the last byte means the line was cut mid-escape.
        if (++i >= line.size())
            return false;
        switch (line[i]) {
        case 'n':
            text += L'\n';
            break;
        case 'r':
            text += L'\r';
            break;
        case 't':
            text += L'\t';
            break;
        case '"':
        case '\\':
            text += static_cast<wchar_t>(line[i]);
            break;
        // For "\00e9" the four digits give 0xE9; i then advances 3 so that the loop's ++i lands
        // just past the last digit.
        default: {
            // Any other character: four hexadecimal digits of its code.
            const std::string digits = line.substr(i, 4);
            if (digits.size() != 4 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return false;
            text += static_cast<wchar_t>(strtoul(digits.c_str(), nullptr, 16));
            i += 3;
        }
        }
    }
    return false;  // cut off without its closing quote
}

bool EventLogLines::Read(const std::string& path)
{
    // The services hold the file open for writing.
    Core::Win32::ScopedHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    std::string content;
    // Reading stops when ReadFile reports zero bytes or fails; what was read so far is still
    // parsed and Read returns true.
    std::vector<char> chunk(1 << 20);
    DWORD got = 0;
    while (ReadFile(file.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0)
        content.append(chunk.data(), got);

    strings.clear();
    bracketed.clear();
    errors.clear();
    lines = 0;
    size_t begin = 0;
    // Only text followed by '\n' is taken, so a last line still being written is skipped.
    for (size_t end = content.find('\n'); end != std::string::npos;
         begin = end + 1, end = content.find('\n', begin)) {
        std::wstring text;
        const std::string line = content.substr(begin, end - begin);
        if (!Decode(line, text))
            continue;
        ++lines;
        ++strings[text];
        const size_t marker = line.find(Marker);
        // The level is the four bytes just before the marker: in "01d0:err:eventlog:..." they are
        // ":err", while warn and trace lines do not match. The first test keeps the subtraction
        // from going below zero.
        if (marker >= sizeof(ErrorLevel) - 1 &&
            line.compare(marker - (sizeof(ErrorLevel) - 1), sizeof(ErrorLevel) - 1, ErrorLevel) == 0)
            errors.push_back(text);
        AddBracketed(text, bracketed);
    }
    return true;
}

int EventLogLines::Count(const std::wstring& text) const
{
    const auto found = strings.find(text);
    return found == strings.end() ? 0 : found->second;
}

int EventLogLines::CountBracketed(const std::wstring& key, const std::wstring& value) const
{
    const auto found = bracketed.find(key + L"=[" + value + L"]");
    return found == bracketed.end() ? 0 : found->second;
}

int EventLogLines::CountErrorsHolding(const std::wstring& part) const
{
    int count = 0;
    for (const std::wstring& text : errors) {
        if (text.find(part) != std::wstring::npos)
            ++count;
    }
    return count;
}

}  // namespace Testing
