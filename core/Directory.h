#ifndef CORE_DIRECTORY_H
#define CORE_DIRECTORY_H

namespace Core {

class String;

// Folder helpers over narrow (ANSI) paths. Static only.
class Directory
{
public:
    Directory() = delete;

    // Deletes the folder with everything in it; true when the folder itself is gone.
    // Subfolders whose name begins with '.' are left alone, so they keep their parent.
    // A junction or symbolic link is removed as a link, never followed: whatever it
    // points at is not touched (this also holds for path itself).
    // The first failure (a read-only file, a file in use) ends the deletion with false;
    // what was deleted so far stays deleted. An empty path answers false.
    static bool Delete(const String& path);
};

}  // namespace Core

#endif  // CORE_DIRECTORY_H
