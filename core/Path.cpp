/*
 * Implements text helpers for narrow paths: joining two parts, splitting off the folder, extension
 * and file name, reading the system temporary folder, and spotting DOS device names. NamesDevice
 * splits a path at either kind of slash and hands each part to IsDeviceName. IsDeviceName first
 * strips what the system ignores, then compares what is left with the device names.
 */
#include "core/Path.h"

#include "core/win32/Windows.h"

namespace Core {

String Path::Combine(const String& first, const String& second)
{
    if (first.Length() == 0)
        return second;
    if (second.Length() == 0)
        return first;
    // A drive, a URL scheme or a UNC prefix makes second absolute, so first is dropped: 'C:\Logs'
    // with 'D:\x.txt' gives 'D:\x.txt'.
    if (second.IndexOf(':') >= 0 || second.StartsWith("\\\\"))
        return second;

    const bool firstEnds = first[first.Length() - 1] == '\\';
    const bool secondStarts = second[0] == '\\';
    String result(first);
    // Skipping second's first byte keeps a single backslash at the join: 'C:\Logs\' and
    // '\Service.log' give 'C:\Logs\Service.log'.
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
    // Called with no buffer, GetTempPathA returns the size needed, or 0 on failure.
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

bool Path::IsDeviceName(const String& name)
{
    // The system ignores everything from the first '.' or ':' on, and the blanks before it.
    int end = 0;
    // For 'aux .msi' the scan stops at the dot with end 4, the next loop drops the blank, and
    // 'aux' matches.
    while (end < name.Length() && name[end] != '.' && name[end] != ':')
        ++end;
    while (end > 0 && name[end - 1] == ' ')
        --end;
    const String base = name.Substring(0, end);
    static const char* const Devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const char* device : Devices) {
        if (base.Equals(device, true))
            return true;
    }
    if (base.Length() != 4)
        return false;
    const String prefix = base.Substring(0, 3);
    if (!prefix.Equals("COM", true) && !prefix.Equals("LPT", true))
        return false;
    // Superscript one to three (code page 1252) name the same ports as 1 to 3.
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool Path::NamesDevice(const String& path)
{
    int start = 0;
    for (int i = 0; i <= path.Length(); ++i) {
        if (i == path.Length() || path[i] == '\\' || path[i] == '/') {
            // Empty parts, such as the one between two adjacent separators, are skipped; start
            // then moves past each separator.
            if (i > start && IsDeviceName(path.Substring(start, i - start)))
                return true;
            start = i + 1;
        }
    }
    return false;
}

}  // namespace Core
