#include "core/Path.h"

#include "core/win32/Windows.h"

namespace Core {

String Path::Combine(const String& first, const String& second)
{
    if (first.Length() == 0)
        return second;
    if (second.Length() == 0)
        return first;
    if (second.IndexOf(':') >= 0 || second.StartsWith("\\\\"))
        return second;

    const bool firstEnds = first[first.Length() - 1] == '\\';
    const bool secondStarts = second[0] == '\\';
    String result(first);
    if (firstEnds && secondStarts)
        result.Append(second.data + 1);
    else if (firstEnds || secondStarts)
        result.Append(second);
    else {
        result.Append('\\');
        result.Append(second);
    }
    return result;
}

String Path::GetDirectoryName(const String& path)
{
    int slash = path.LastIndexOf('\\');
    if (slash < 0)
        return path;
    return path.Substring(0, slash);
}

String Path::GetExtension(const String& path)
{
    int dot = path.LastIndexOf('.');
    if (dot < 0)
        return String();
    return path.Substring(dot);
}

String Path::GetFileName(const String& path)
{
    int separator = path.LastIndexOf('\\');
    if (separator < 0)
        separator = path.LastIndexOf('/');
    if (separator < 0)
        return path;
    return path.Substring(separator + 1);
}

String Path::GetTempPath()
{
    DWORD needed = GetTempPathA(0, nullptr);
    if (needed == 0)
        return String();
    String result;
    if (!result.SetLength(static_cast<int>(needed)))
        return String();
    DWORD written = GetTempPathA(needed + 1, result.data);
    // The folder may have changed between the calls; only a text that fit counts.
    if (written == 0 || written > needed)
        return String();
    result.SetLength(static_cast<int>(written));
    return result;
}

}  // namespace Core
