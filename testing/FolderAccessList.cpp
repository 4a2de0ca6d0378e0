/*
 * Reads a path's owner and the SIDs that its DACL grants write-like rights, as text, through
 * GetNamedSecurityInfoW. It then checks them against the process user, LocalSystem and
 * Administrators, giving a gtest assertion result.
 */
#include "testing/FolderAccessList.h"

#include <aclapi.h>
#include <sddl.h>

namespace Testing {

namespace {

// Any of these bits in an allowed entry puts that entry's SID among the writers.
const ACCESS_MASK WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                GENERIC_ALL;

std::string SidText(PSID sid)
{
    LPSTR text = nullptr;
    // A SID that cannot be converted yields a placeholder string instead of an error.
    if (!ConvertSidToStringSidA(sid, &text))
        return "<bad sid>";
    const std::string result(text);
    LocalFree(text);
    return result;
}

// The process token's user SID as text; empty when the token cannot be opened or read, and then
// the owner check below fails.
std::string ProcessUser()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    BYTE buffer[256];
    DWORD size = 0;
    std::string user;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size))
        user = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    CloseHandle(token);
    return user;
}

}  // namespace

FolderAccessList ReadAccessList(const std::string& path)
{
    FolderAccessList result;
    // Widens each byte on its own, so only ASCII paths come through unchanged.
    const std::wstring wide(path.begin(), path.end());
    PSID owner = nullptr;
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    result.error = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                         nullptr, &list, nullptr, &descriptor);
    if (result.error != ERROR_SUCCESS)
        return result;
    result.owner = SidText(owner);
    // A null list leaves writers empty; only access-allowed entries are read, and entries of other
    // types are skipped.
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&ace)) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        if (ace->Mask & WriteRights)
            result.writers.insert(SidText(&ace->SidStart));
    }
    // Frees the descriptor, which owner and list point into, so neither is used past here.
    LocalFree(descriptor);
    return result;
}

::testing::AssertionResult OnlyTheSystemWrites(const std::string& path)
{
    const FolderAccessList read = ReadAccessList(path);
    if (read.error != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "GetNamedSecurityInfoW " << read.error;
    const std::string user = ProcessUser();
    if (read.owner != user)
        return ::testing::AssertionFailure() << "owner " << read.owner << ", not " << user;
    // S-1-5-18 is LocalSystem and S-1-5-32-544 is Administrators; SYSTEM must be among the
    // writers, and any writer other than these two and the user fails the check.
    if (read.writers.count("S-1-5-18") == 0)
        return ::testing::AssertionFailure() << "SYSTEM may not write";
    for (const std::string& writer : read.writers) {
        if (writer != "S-1-5-18" && writer != "S-1-5-32-544" && writer != user)
            return ::testing::AssertionFailure() << writer << " may write";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace Testing
