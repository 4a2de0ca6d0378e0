/*
 * Small file helpers for tests: raw bytes are written and read through binary streams, and a
 * sparse file of a given size is made with the Win32 file calls.
 */
#include "testing/FileBytes.h"

#include "core/win32/Windows.h"

#include <winioctl.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace Testing {

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    // trunc drops earlier content, and binary keeps each \n from being written as \r\n.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A fatal assertion here returns only from this helper; the calling test goes on.
    ASSERT_TRUE(out.good()) << path;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The doubled parentheses keep this from parsing as a function declaration; a stream that
    // failed to open yields an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool MakeSparseFile(const std::string& path, long long size)
{
    // CREATE_NEW fails when the path already exists.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    // Without the mark the end is still set; only the room taken differs.
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = size;
    const bool made = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    // Saved before CloseHandle, which may change it, so the caller sees the error of the step that
    // failed.
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return made;
}

}  // namespace Testing
