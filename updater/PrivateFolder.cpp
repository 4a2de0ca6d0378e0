#include "updater/PrivateFolder.h"

#include "core/win32/Windows.h"

#include <objbase.h>
#include <sddl.h>

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "core/File.h"
#include "core/Path.h"
#include "core/win32/LocalBlock.h"
#include "core/win32/ScopedFindHandle.h"
#include "updater/BoundedOpen.h"

namespace Tollbeck {
namespace Updater {

namespace {

bool Quitting(HANDLE quitEvent)
{
    return quitEvent != nullptr && WaitForSingleObject(quitEvent, 0) == WAIT_OBJECT_0;
}

// Tries at new names before giving up; a GUID already taken is someone's planted name.
const int NameAttempts = 8;
// Enough for a few hundred entries per call of the enumeration.
const DWORD EnumerationBlock = 64 * 1024;
const DWORD EntryAccess = DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// No delete sharing: nobody renames or deletes an entry while it is looked at.
const DWORD EntryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
const DWORD EntryFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

Core::String NewGuidText()
{
    GUID guid = {};
    if (FAILED(CoCreateGuid(&guid)))
        return Core::String();
    return Core::String::Format("{%08lX-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                                guid.Data4[6], guid.Data4[7]);
}

std::wstring Wide(const char* text)
{
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

// The handle's attributes and, as a second look, the name's (Wine shows a folder link only by
// name); INVALID_FILE_ATTRIBUTES when neither can be read.
DWORD Attributes(HANDLE handle, const Core::String& path)
{
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    const DWORD byName = GetFileAttributesA(path.CStr());
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag)))
        return INVALID_FILE_ATTRIBUTES;
    return tag.FileAttributes | (byName != INVALID_FILE_ATTRIBUTES ? byName : 0);
}

bool DeleteByHandle(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition = {TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition)) !=
           FALSE;
}

// The names in the folder open at handle, "." and ".." left out; false, with names partial,
// when the listing fails or quitEvent (null: none) is set.
bool ListFolder(HANDLE handle, std::vector<std::wstring>& names, HANDLE quitEvent)
{
    std::vector<char> block(EnumerationBlock);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (Quitting(quitEvent))
            return false;
        if (!GetFileInformationByHandleEx(handle, kind, block.data(), static_cast<DWORD>(block.size())))
            return GetLastError() == ERROR_NO_MORE_FILES;
        kind = FileIdBothDirectoryInfo;
        for (size_t offset = 0;;) {
            const FILE_ID_BOTH_DIR_INFO* entry =
                reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(&block[offset]);
            const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..")
                names.push_back(name);
            if (entry->NextEntryOffset == 0)
                break;
            offset += entry->NextEntryOffset;
        }
    }
}

// When a removal must end: the quit event (null: none), a moment of GetTickCount64, and the
// first open given up (set here: whoever held it holds the rest too, or stalls us on purpose).
struct Limits
{
    HANDLE quitEvent;
    ULONGLONG deadline;
    bool givenUp;
};

// The open of one entry, within what is left of the limits; empty, with error, past them.
Core::Win32::ScopedHandle OpenEntry(const Core::String& path, Limits& limits, uint32_t& error)
{
    const ULONGLONG now = GetTickCount64();
    if (limits.givenUp || now >= limits.deadline) {
        error = WAIT_TIMEOUT;
        limits.givenUp = true;
        return Core::Win32::ScopedHandle();
    }
    const ULONGLONG left = limits.deadline - now;
    const uint32_t timeout = left < PrivateFolder::EntryOpenTimeout ? static_cast<uint32_t>(left)
                                                                    : PrivateFolder::EntryOpenTimeout;
    Core::Win32::ScopedHandle entry =
        BoundedOpen::Open(path, EntryAccess, EntryShare, EntryFlags, timeout, limits.quitEvent, error);
    if (!entry.IsValid() && BoundedOpen::IsGivenUp(error))
        limits.givenUp = true;
    return entry;
}

// Deletes the entry open at handle (at path), a folder after what it holds. A link is
// deleted as itself: the handle was opened on it, not on its target.
bool RemoveOpened(HANDLE handle, const Core::String& path, DWORD attributes, int depth, Limits& limits)
{
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (depth >= PrivateFolder::RemovalDepth)
            return false;
        std::vector<std::wstring> names;
        if (!ListFolder(handle, names, limits.quitEvent))
            return false;
        bool all = true;
        for (const std::wstring& name : names) {
            if (limits.givenUp)
                return false;
            char narrow[MAX_PATH + 1] = {};
            BOOL lossy = FALSE;
            // A name the ANSI code page cannot spell cannot be opened by an ANSI path: it stays.
            if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.c_str(), -1, narrow, MAX_PATH, nullptr,
                                    &lossy) == 0 ||
                lossy) {
                all = false;
                continue;
            }
            const Core::String childPath = Core::Path::Combine(path, narrow);
            uint32_t error = 0;
            const Core::Win32::ScopedHandle child = OpenEntry(childPath, limits, error);
            if (!child.IsValid()) {
                all = all && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND);
                continue;
            }
            // A handle on anything but this entry came through a link (as Wine opens Unix
            // links): nothing is done through it.
            const DWORD childAttributes = Attributes(child.Get(), childPath);
            if (!Core::File::IsEntryOf(child.Get(), handle, name.c_str()) ||
                childAttributes == INVALID_FILE_ATTRIBUTES ||
                !RemoveOpened(child.Get(), childPath, childAttributes, depth + 1, limits))
                all = false;
        }
        if (!all)
            return false;
    }
    return DeleteByHandle(handle);
}

// Removes the entry at path (see PrivateFolder::Remove) within the limits.
bool RemoveEntry(const Core::String& path, Limits& limits)
{
    uint32_t error = 0;
    Core::Win32::ScopedHandle entry = OpenEntry(path, limits, error);
    if (!entry.IsValid())
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    // Only the entry itself, never what a link under its name opened.
    if (!Core::File::IsEntryAt(entry.Get(), Wide(path.CStr()).c_str()))
        return false;
    const DWORD attributes = Attributes(entry.Get(), path);
    if (attributes == INVALID_FILE_ATTRIBUTES || !RemoveOpened(entry.Get(), path, attributes, 0, limits))
        return false;
    entry.Reset();
    return GetFileAttributesA(path.CStr()) == INVALID_FILE_ATTRIBUTES;
}

// The paths of the folders this process's PrivateFolders make and hold, from just before
// each is created until it is removed: a removal of leftovers running beside them leaves
// them alone (held folders refuse it anyway; this also covers the moment between the
// creation and the hold).
struct CaseInsensitiveLess
{
    bool operator()(const std::string& a, const std::string& b) const
    {
        return _stricmp(a.c_str(), b.c_str()) < 0;
    }
};
SRWLOCK foldersInUseLock = SRWLOCK_INIT;
// Guarded by foldersInUseLock (taken alone, for a look or a change, nothing called under it).
std::set<std::string, CaseInsensitiveLess> foldersInUse;

void MarkInUse(const Core::String& path, bool inUse)
{
    AcquireSRWLockExclusive(&foldersInUseLock);
    if (inUse)
        foldersInUse.insert(path.CStr());
    else
        foldersInUse.erase(path.CStr());
    ReleaseSRWLockExclusive(&foldersInUseLock);
}

bool IsInUse(const Core::String& path)
{
    AcquireSRWLockShared(&foldersInUseLock);
    const bool inUse = foldersInUse.count(path.CStr()) != 0;
    ReleaseSRWLockShared(&foldersInUseLock);
    return inUse;
}

}  // namespace

const wchar_t PrivateFolder::AccessList[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

PrivateFolder::PrivateFolder(const Core::String& parent, const Core::String& prefix)
    : folder(INVALID_HANDLE_VALUE), error(0)
{
    if (!Make(parent, prefix)) {
        folder.Reset();
        if (path.Length() > 0)
            MarkInUse(path, false);
        path = Core::String();
        if (error == 0)
            error = ERROR_ACCESS_DENIED;
    }
}

PrivateFolder::~PrivateFolder()
{
    if (!folder.IsValid())
        return;
    // The held handle shares no deletion, not even with the removal's own handle.
    folder.Reset();
    Remove(path);
    MarkInUse(path, false);
}

bool PrivateFolder::Make(const Core::String& parent, const Core::String& prefix)
{
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(AccessList, SDDL_REVISION_1, &made, nullptr)) {
        error = GetLastError();
        return false;
    }
    const Core::Win32::LocalBlock descriptor(made);
    // The list is the folder's from its first moment: nobody else ever had access to it.
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), made, FALSE};
    Core::String name;
    bool created = false;
    for (int attempt = 0; attempt < NameAttempts && !created; ++attempt) {
        const Core::String guid = NewGuidText();
        if (guid.Length() == 0) {
            error = ERROR_INVALID_DATA;
            return false;
        }
        name = Core::String::Format("%s%s", prefix.CStr(), guid.CStr());
        path = Core::Path::Combine(parent, name);
        MarkInUse(path, true);
        if (CreateDirectoryA(path.CStr(), &attributes)) {
            created = true;
        } else {
            error = GetLastError();
            MarkInUse(path, false);
            // Someone's folder, file or link under that name: never taken over.
            if (error != ERROR_ALREADY_EXISTS)
                return false;
        }
    }
    if (!created)
        return false;
    error = 0;
    // No DELETE access: a handle with it would keep others from listing the folder (Wine's
    // FindFirstFile shares no deletion), and the installer may list where its package is.
    folder.Reset(CreateFileA(path.CStr(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             EntryShare, nullptr, OPEN_EXISTING, EntryFlags, nullptr));
    if (!folder.IsValid()) {
        error = GetLastError();
        return false;
    }
    // What was just made is a folder, not a link, and is what the handle names.
    const DWORD kind = Attributes(folder.Get(), path);
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) ||
        (kind & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !Core::File::IsEntryAt(folder.Get(), Wide(path.CStr()).c_str())) {
        error = ERROR_REPARSE_TAG_INVALID;
        return false;
    }
    return true;
}

bool PrivateFolder::Remove(const Core::String& path, HANDLE quitEvent)
{
    Limits limits = {quitEvent, GetTickCount64() + RemovalTimeLimit, false};
    return RemoveEntry(path, limits);
}

void PrivateFolder::RemoveLeftovers(const Core::String& parent, const Core::String& prefix, HANDLE quitEvent)
{
    std::vector<Core::String> names;
    WIN32_FIND_DATAA found;
    const Core::String pattern = Core::Path::Combine(parent, Core::String::Format("%s*", prefix.CStr()));
    const Core::Win32::ScopedFindHandle find(FindFirstFileA(pattern.CStr(), &found));
    if (!find.IsValid())
        return;
    do {
        // The pattern may also match a short name: only the long name counts.
        if (_strnicmp(found.cFileName, prefix.CStr(), static_cast<size_t>(prefix.Length())) == 0)
            names.push_back(Core::String(found.cFileName));
    } while (FindNextFileA(find.Get(), &found) && !Quitting(quitEvent));
    // No limit on the whole: this runs beside the service's work, entry by entry, for as long
    // as there are entries; the first open given up ends it.
    Limits limits = {quitEvent, ULLONG_MAX, false};
    for (const Core::String& name : names) {
        if (Quitting(quitEvent) || limits.givenUp)
            return;
        const Core::String path = Core::Path::Combine(parent, name);
        if (!IsInUse(path))
            RemoveEntry(path, limits);
    }
}

}  // namespace Updater
}  // namespace Tollbeck
