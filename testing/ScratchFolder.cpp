#include "testing/ScratchFolder.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include "testing/UnixCommand.h"

namespace Testing {

namespace {

// What RemoveTree leaves under Wine (a Unix link to a folder, which no Windows call deletes)
// goes with /bin/rm, which removes links as links. Looked for again for at most 5 s: Wine may
// report a Unix program ended before it has.
void RemoveFromOutside(const std::string& folder)
{
    const std::string unixName = UnixName(folder);
    if (unixName.empty())
        return;
    RunUnixCommand("Z:\\bin\\rm", "/bin/rm -rf \"" + unixName + "\"", 30000);
    const HANDLE pause = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int i = 0;
         i < 250 && pause != nullptr && GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES; ++i)
        WaitForSingleObject(pause, 20);
    if (pause != nullptr)
        CloseHandle(pause);
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& testName)
{
    char temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof temp, temp);
    EXPECT_GT(length, 0u) << "GetTempPathA " << GetLastError();
    path = std::string(temp) + "VantrelTest-" + testName + "-" + std::to_string(GetCurrentProcessId());
    // A process of the same id may have left one (with links in it, say).
    if (!RemoveTree(path))
        RemoveFromOutside(path);
    EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr))
        << "CreateDirectoryA " << path << " " << GetLastError();
}

ScratchFolder::~ScratchFolder()
{
    if (!RemoveTree(path))
        RemoveFromOutside(path);
}

std::string ScratchFolder::Child(const std::string& name) const
{
    return path + "\\" + name;
}

bool ScratchFolder::RemoveTree(const std::string& folder)
{
    DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return true;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return RemoveDirectoryA(folder.c_str()) || DeleteFileA(folder.c_str());
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = folder + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                if (!RemoveDirectoryA(child.c_str()))
                    DeleteFileA(child.c_str());
            } else if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(find, &entry));
        FindClose(find);
    }
    SetFileAttributesA(folder.c_str(), FILE_ATTRIBUTE_NORMAL);
    return RemoveDirectoryA(folder.c_str()) != FALSE;
}

}  // namespace Testing
