#ifndef CORE_PATH_H
#define CORE_PATH_H

#include "core/String.h"

namespace Core {

// File-name text helpers over narrow (ANSI) paths. Static only. Only '\' separates
// folders, except where GetFileName says otherwise; nothing here touches the disk but
// GetTempPath.
class Path
{
public:
    Path() = delete;

    // first and second joined by exactly one backslash. An empty part gives the other;
    // a second part holding ':' anywhere or starting with "\\" stands alone. Only the
    // backslash at the join is merged: 'a/' and 'b' give 'a/\b'.
    static String Combine(const String& first, const String& second);
    // The text before the last '\'; the whole path when it has none.
    static String GetDirectoryName(const String& path);
    // From the last '.' on, dot included (a dot in a folder name counts); empty without one.
    static String GetExtension(const String& path);
    // After the last '\', or when there is none after the last '/'; the whole path when it
    // has neither; empty when the separator is the last character.
    static String GetFileName(const String& path);
    // The system's temporary folder with its trailing backslash; empty on failure.
    static String GetTempPath();
    // True when name opens a DOS device wherever it stands (CON, PRN, AUX, NUL, COM1-9, LPT1-9,
    // CONIN$, CONOUT$): letter case, an extension, a stream and trailing dots or blanks do not
    // make it a file.
    static bool IsDeviceName(const String& name);
    // True when any part of path between '\' or '/' separators is a device name.
    static bool NamesDevice(const String& path);
};

}  // namespace Core

#endif  // CORE_PATH_H
