#include "testing/ScratchFolder.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

namespace Testing {

ScratchFolder::ScratchFolder(const std::string& testName)
{
    char temp[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(sizeof temp, temp);
    EXPECT_GT(length, 0u) << "GetTempPathA " << GetLastError();
    path = std::string(temp) + "VantrelTest-" + testName + "-" + std::to_string(GetCurrentProcessId());
    RemoveTree(path);
    EXPECT_TRUE(CreateDirectoryA(path.c_str(), nullptr))
        << "CreateDirectoryA " << path << " " << GetLastError();
}

ScratchFolder::~ScratchFolder()
{
    RemoveTree(path);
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
