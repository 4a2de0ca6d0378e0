#include "antispam/RequestText.h"

#include <cstdlib>

namespace Tollbeck {
namespace Antispam {

namespace {

const char* const SessionCommand = "ClientSessionID=";
const char* const LineBreak = "\r\n";
const char* const HeaderBlockEnd = "\r\n\r\n";

// Whether a CR LF at index folds the header onto the next line.
bool FoldsAt(const Core::String& text, int index)
{
    char next = 0;
    return text.GetAt(index + 2, next) && (next == ' ' || next == '\t');
}

}  // namespace

bool RequestText::IsSessionCommand(const Core::String& request)
{
    return request.Length() > 0 && request.StartsWith(SessionCommand);
}

bool RequestText::ParseSessionId(const Core::String& request, uint32_t& id)
{
    const int equals = request.IndexOf('=');
    if (equals < 0 || equals + 1 >= request.Length())
        return false;
    const char* digits = request.data + equals + 1;
    char* end = nullptr;
    const unsigned long value = strtoul(digits, &end, 10);
    // Read whole: up to the request's own end, so an embedded NUL does not end it early.
    if (end != request.data + request.Length())
        return false;
    id = static_cast<uint32_t>(value);
    return true;
}

bool RequestText::GetHeader(const Core::String& text, const Core::String& name, Core::String& value)
{
    value = Core::String();
    const Core::String key = Core::String::Format("%s:", name.CStr());
    // The header block ends at the first empty line; without one the whole text is headers.
    const int blockEnd = text.IndexOf(HeaderBlockEnd);
    const int limit = blockEnd < 0 ? text.Length() : blockEnd;

    int start;
    if (text.StartsWith(key)) {
        start = 0;
    } else {
        const Core::String lineKey = Core::String::Format("\r\n%s", key.data);
        start = text.IndexOf(lineKey);
        if (start < 0 || start >= limit)
            return false;
        start += 2;
    }
    start += key.Length();
    char c = 0;
    if (text.GetAt(start, c) && c == ' ')
        ++start;

    int end = text.IndexOf(start, LineBreak);
    while (end >= 0 && FoldsAt(text, end))
        end = text.IndexOf(end + 2, LineBreak);
    if (end < 0)
        end = text.Length();
    value = text.Substring(start, end - start);
    return true;
}

}  // namespace Antispam
}  // namespace Tollbeck
