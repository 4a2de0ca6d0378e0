#include "core/File.h"

#include "core/win32/Windows.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "core/ByteArray.h"
#include "core/FileStream.h"
#include "core/StreamReader.h"
#include "core/StreamWriter.h"
#include "core/String.h"
#include "core/UnicodeString.h"
#include "core/win32/ScopedFindHandle.h"
#include "core/win32/ScopedHandle.h"

namespace Core {

namespace {

// The whole path the handle names, normalised ("\\?\C:\..." or "\\?\UNC\..."), without a
// trailing '\'; empty when it cannot be read.
std::wstring FinalPath(HANDLE handle)
{
    std::wstring path(MAX_PATH + 1, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFinalPathNameByHandleW(handle, &path[0], static_cast<DWORD>(path.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
            return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            while (!path.empty() && path.back() == L'\\')
                path.pop_back();
            return path;
        }
        // Too small: length counts the terminator then.
        path.assign(static_cast<size_t>(length) + 1, L'\0');
    }
    return std::wstring();
}

}  // namespace

FileStream* File::Open(const String& path, uint32_t creationDisposition, uint32_t desiredAccess,
                       uint32_t shareMode)
{
    // FileStream throws a plain `const char*`; here it becomes a null answer.
    try {
        return new FileStream(path, desiredAccess, creationDisposition, shareMode);
    } catch (...) {
        return nullptr;
    }
}

StreamReader* File::OpenText(const String& path)
{
    try {
        return new StreamReader(path);
    } catch (...) {
        return nullptr;
    }
}

StreamWriter* File::AppendText(const String& path)
{
    try {
        return new StreamWriter(path);
    } catch (...) {
        return nullptr;
    }
}

bool File::AppendAllText(const String& path, const char* text)
{
    if (text == nullptr)
        return false;
    std::unique_ptr<StreamWriter> writer(AppendText(path));
    if (!writer)
        return false;
    bool written = writer->Write(text, static_cast<uint32_t>(std::strlen(text)));
    writer->Close();
    return written;
}

bool File::AppendAllText(const String& path, const String& text)
{
    std::unique_ptr<StreamWriter> writer(AppendText(path));
    if (!writer)
        return false;
    // An empty String may have no buffer at all; there is nothing to write then.
    bool written = text.Length() == 0 || writer->Write(text.data, static_cast<uint32_t>(text.Length()));
    writer->Close();
    return written;
}

bool File::Exists(const String& path)
{
    WIN32_FIND_DATAA found;
    return Win32::ScopedFindHandle(FindFirstFileA(path.CStr(), &found)).IsValid();
}

bool File::ReadAllBytes(const String& path, ByteArray& data)
{
    std::unique_ptr<FileStream> stream(Open(path, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ));
    if (!stream)
        return false;

    // The configuration store decrypts what comes back here: a partial or failed read
    // must never pass as the file, or a user's file would be replaced by defaults.
    const int64_t size = stream->FullLength();
    if (size < 0 || size > INT_MAX)
        return false;
    if (!data.SetLength(static_cast<int32_t>(size)))
        return false;

    int32_t total = 0;
    while (total < size) {
        int32_t read = stream->Read(data.data + total, static_cast<int32_t>(size) - total);
        if (read < 0) {
            data.SetLength(0);
            return false;
        }
        if (read == 0)
            break;  // the file shrank since its size was taken
        total += read;
    }
    if (total < size)
        data.SetLength(total);
    return true;
}

bool File::WriteAllBytes(const String& path, const void* bytes, uint32_t count)
{
    // Refused before the file is opened, so an existing file is not truncated for nothing.
    if (count > static_cast<uint32_t>(INT_MAX) || (bytes == nullptr && count > 0))
        return false;
    std::unique_ptr<FileStream> stream(Open(path, CREATE_ALWAYS, GENERIC_WRITE, 0));
    if (!stream)
        return false;
    int32_t written = stream->Write(bytes, static_cast<int32_t>(count));
    stream->Close();
    return written == static_cast<int32_t>(count);
}

bool File::WriteAllBytes(const String& path, const ByteArray& data)
{
    return WriteAllBytes(path, data.data, static_cast<uint32_t>(data.length < 0 ? 0 : data.length));
}

const char File::ReplacementSuffix[] = ".new";

bool File::ReplaceAllBytes(const String& path, const void* bytes, uint32_t count)
{
    if (count > static_cast<uint32_t>(INT_MAX) || (bytes == nullptr && count > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    String replacement(path);
    replacement.Append(ReplacementSuffix);
    const UnicodeString from(replacement);
    const UnicodeString to(path);
    if (from.data == nullptr || to.data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // A folder in the file's place stays: Windows refuses to replace one (as opening a folder
    // as a file, access denied), and this Wine's ReplaceFileW deletes it with all it holds.
    const DWORD present = GetFileAttributesW(to.data);
    if (present != INVALID_FILE_ATTRIBUTES && (present & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Made anew, never opened through whatever stands there: a link a user left under the
    // name would otherwise have its target overwritten.
    RemoveReplacement(path);
    DWORD error = ERROR_SUCCESS;
    {
        Win32::ScopedHandle file(
            CreateFileW(from.data, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            return false;  // nothing of ours to delete; the error is CreateFileW's
        DWORD written = 0;
        // On disk before the move, or a crash right after it could leave an empty file.
        if ((count > 0 && (!WriteFile(file.Get(), bytes, count, &written, nullptr) || written != count)) ||
            !FlushFileBuffers(file.Get()))
            error = GetLastError() != ERROR_SUCCESS ? GetLastError() : ERROR_WRITE_FAULT;
    }
    if (error == ERROR_SUCCESS) {
        // ReplaceFileW keeps what the replaced file carries (its access list above all);
        // it needs a file to replace, so the first save moves.
        BOOL replaced;
        if (GetFileAttributesW(to.data) != INVALID_FILE_ATTRIBUTES)
            replaced = ReplaceFileW(to.data, from.data, nullptr, 0, nullptr, nullptr);
        else
            replaced = MoveFileExW(from.data, to.data, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (replaced)
            return true;
        error = GetLastError();
    }
    DeleteFileW(from.data);
    SetLastError(error);
    return false;
}

bool File::RemoveReplacement(const String& path)
{
    String replacement(path);
    replacement.Append(ReplacementSuffix);
    const UnicodeString name(replacement);
    if (name.data == nullptr)
        return false;
    // Opened as itself, never through a link, and deleted through that handle; a folder that
    // holds anything refuses the deletion and stays.
    Win32::ScopedHandle entry(
        CreateFileW(name.data, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!entry.IsValid())
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    if (!IsEntryAt(entry.Get(), name.data)) {
        SetLastError(ERROR_REPARSE_TAG_MISMATCH);
        return false;
    }
    // Set by position: windows.h renames a member spelled like its DeleteFile macro.
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(entry.Get(), FileDispositionInfo, &disposition, sizeof(disposition)) !=
           FALSE;
}

bool File::IsEntryOf(void* entry, void* folder, const wchar_t* name)
{
    if (name == nullptr || *name == L'\0' || wcspbrk(name, L"\\/") != nullptr)
        return false;
    const std::wstring entryPath = FinalPath(entry);
    const std::wstring folderPath = FinalPath(folder);
    if (entryPath.empty() || folderPath.empty())
        return false;
    const std::wstring expected = folderPath + L"\\" + name;
    return CompareStringOrdinal(entryPath.c_str(), static_cast<int>(entryPath.size()), expected.c_str(),
                                static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

bool File::IsEntryAt(void* entry, const wchar_t* path)
{
    if (path == nullptr)
        return false;
    // The full path undoes ".." and '/', so the folder is the one the open went through.
    const DWORD length = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (length == 0)
        return false;
    std::wstring full(length, L'\0');
    const DWORD written = GetFullPathNameW(path, length, &full[0], nullptr);
    if (written == 0 || written >= length)
        return false;
    full.resize(written);
    const size_t slash = full.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= full.size())
        return false;
    // "C:" alone would name the drive's current folder: the root keeps its '\'.
    std::wstring folderPath = full.substr(0, slash);
    if (folderPath.size() == 2 && folderPath[1] == L':')
        folderPath += L'\\';
    const Win32::ScopedHandle folder(CreateFileW(
        folderPath.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!folder.IsValid())
        return false;
    return IsEntryOf(entry, folder.Get(), full.c_str() + slash + 1);
}

bool File::Delete(const String& path)
{
    return DeleteFileA(path.CStr()) != FALSE;
}

}  // namespace Core
