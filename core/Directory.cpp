#include "core/Directory.h"

#include "core/win32/Windows.h"

#include "core/Path.h"
#include "core/String.h"
#include "core/win32/ScopedFindHandle.h"

namespace Core {

namespace {

// A link is removed as what it looks like (a folder link with RemoveDirectoryA, a file
// link with DeleteFileA); neither call follows it.
bool RemoveLink(const String& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return RemoveDirectoryA(path.CStr()) != FALSE;
    return DeleteFileA(path.CStr()) != FALSE;
}

}  // namespace

bool Directory::Delete(const String& path)
{
    // An empty path would make the pattern "*", which searches the current folder.
    if (path.Length() == 0)
        return false;

    // The updater runs as LocalSystem and deletes a folder under a temp folder users can
    // write to: a planted junction must never lead the deletion outside.
    const DWORD attributes = GetFileAttributesA(path.CStr());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return RemoveLink(path, attributes);

    WIN32_FIND_DATAA entry;
    Win32::ScopedFindHandle find(FindFirstFileA(Path::Combine(path, "*").CStr(), &entry));
    if (!find.IsValid())
        return false;
    do {
        const bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Skips "." and "..", and by the same rule every folder named like ".cache".
        if (isFolder && entry.cFileName[0] == '.')
            continue;
        const String child = Path::Combine(path, entry.cFileName);
        bool deleted;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            deleted = RemoveLink(child, entry.dwFileAttributes);
        else if (isFolder)
            deleted = Delete(child);
        else
            deleted = DeleteFileA(child.CStr()) != FALSE;
        if (!deleted)
            return false;
    } while (FindNextFileA(find.Get(), &entry));
    // The folder cannot be removed while our own search still holds it open.
    find.Reset();
    return RemoveDirectoryA(path.CStr()) != FALSE;
}

}  // namespace Core
