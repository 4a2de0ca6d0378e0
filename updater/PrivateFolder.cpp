#include "updater/PrivateFolder.h"

#include "core/win32/Windows.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include "core/win32/HeapBlock.h"
#include "core/win32/LocalBlock.h"

namespace Tollbeck {
namespace Updater {

const wchar_t PrivateFolder::AccessList[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

PrivateFolder::PrivateFolder(const Core::String& path) : path(path), folder(INVALID_HANDLE_VALUE), error(0)
{
    if (!Claim()) {
        folder.Reset();
        if (error == 0)
            error = ERROR_ACCESS_DENIED;
    }
}

bool PrivateFolder::Claim()
{
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(AccessList, SDDL_REVISION_1, &made, nullptr)) {
        error = GetLastError();
        return false;
    }
    const Core::Win32::LocalBlock descriptor(made);
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), made, FALSE};
    // A folder that exists already is claimed below; any other failure shows at the open.
    SHCreateDirectoryExA(nullptr, path.CStr(), &attributes);

    // The link itself is opened, never what it points at; no delete sharing while held.
    folder.Reset(CreateFileA(path.CStr(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.IsValid()) {
        error = GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(folder.Get(), &information)) {
        error = GetLastError();
        return false;
    }
    // Wine shows a link only by name, not through the handle: both are asked.
    const DWORD byName = GetFileAttributesA(path.CStr());
    if (byName == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
        return false;
    }
    if ((information.dwFileAttributes | byName) & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = ERROR_REPARSE_TAG_INVALID;
        return false;
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = ERROR_DIRECTORY;
        return false;
    }

    // Whoever made the folder before us gives it up: the service becomes its owner.
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return false;
    }
    const Core::Win32::ScopedHandle ownToken(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    const Core::Win32::HeapBlock user = Core::Win32::HeapBlock::Allocate(size == 0 ? 1 : size);
    if (user.Get() == nullptr || !GetTokenInformation(token, TokenUser, user.Get(), size, &size)) {
        error = GetLastError();
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    GetSecurityDescriptorDacl(made, &present, &list, &defaulted);
    const DWORD set = SetSecurityInfo(folder.Get(), SE_FILE_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      user.As<TOKEN_USER>()->User.Sid, nullptr, list, nullptr);
    if (set != ERROR_SUCCESS) {
        error = set;
        return false;
    }
    return true;
}

}  // namespace Updater
}  // namespace Tollbeck
