#include "core/TraceFile.h"

#include "core/Path.h"
#include "core/win32/ScopedHandle.h"

namespace Core {

namespace {

const TraceFile::FileApi SystemFileApi = {GetFileAttributesA};

bool IsReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

TraceFile::TraceFile(const String& path, DWORD shareMode, const FileApi* api)
    : path(path), folder(Path::GetDirectoryName(path)), shareMode(shareMode),
      api(api != nullptr ? api : &SystemFileApi)
{
}

TraceFile::~TraceFile() {}

bool TraceFile::Append(const void* bytes, uint32_t count) const
{
    if (bytes == nullptr || count == 0 || path.data == nullptr)
        return false;
    const DWORD savedError = GetLastError();
    bool written = false;
    // The folder must exist (it is never made here) and be a real folder; a planted link
    // in place of the file is refused too.
    const DWORD folderAttributes = api->getFileAttributes(folder.CStr());
    if (folderAttributes != INVALID_FILE_ATTRIBUTES && (folderAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !IsReparsePoint(folderAttributes) && !IsReparsePoint(api->getFileAttributes(path.data))) {
        Win32::ScopedHandle file(CreateFileA(path.data, GENERIC_READ | GENERIC_WRITE, shareMode, nullptr,
                                             OPEN_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file.IsValid()) {
            // A link made between the look and the open is opened as itself: not written.
            BY_HANDLE_FILE_INFORMATION information;
            if (GetFileInformationByHandle(file.Get(), &information) &&
                !IsReparsePoint(information.dwFileAttributes)) {
                DWORD moved = 0;
                written = SetFilePointer(file.Get(), 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER &&
                          WriteFile(file.Get(), bytes, count, &moved, nullptr) && moved == count;
            }
        }
    }
    SetLastError(savedError);
    return written;
}

}  // namespace Core
