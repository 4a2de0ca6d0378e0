#ifndef CORE_TRACEFILE_H
#define CORE_TRACEFILE_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/Windows.h"

namespace Core {

// Appends trace bytes to one file, opened and closed for every write, in a folder the
// program never creates (no folder, no trace). The services write such files as
// LocalSystem in folders any user may make (C:\log), so a link must never lead a write
// elsewhere: nothing is written when the folder or the file is a reparse point (junction,
// symbolic link), and the file is opened without following one. Any thread; several
// processes may append to one file when the share mode lets them.
class TraceFile
{
public:
    // The attribute query that finds reparse points, swappable because links cannot be made
    // everywhere (Wine creates none): a table that reports one drives the refusal.
    struct FileApi
    {
        DWORD(WINAPI* getFileAttributes)(LPCSTR path);
    };

    // path: the file; shareMode: what other writers may do while a line is written
    // (FILE_SHARE_READ | FILE_SHARE_WRITE lets other processes append at once). api: null for
    // the system's; a table given must outlive the object.
    TraceFile(const String& path, DWORD shareMode, const FileApi* api = nullptr);
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    virtual ~TraceFile();

    // Appends count bytes in one write. False when nothing was written: count 0, no folder,
    // a reparse point, or the file could not be opened or written. Keeps the caller's last
    // error value.
    bool Append(const void* bytes, uint32_t count) const;

    const String& GetPath() const { return path; }

private:
    const String path;
    const String folder;  // the path's folder, looked at before every write
    const DWORD shareMode;
    const FileApi* api;  // not owned; never null
};

}  // namespace Core

#endif  // CORE_TRACEFILE_H
