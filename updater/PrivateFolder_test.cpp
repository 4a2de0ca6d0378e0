#include "updater/PrivateFolder.h"

#include "core/win32/Windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/FileBytes.h"
#include "testing/FolderLink.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::PrivateFolder;

namespace {

const ACCESS_MASK WriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                GENERIC_ALL;

std::string SidText(PSID sid)
{
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "<bad sid>";
    const std::string result(text);
    LocalFree(text);
    return result;
}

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

// The folder's access list as read back: the owner, and who is allowed any write right.
struct ReadBack
{
    DWORD error = 0;
    std::string owner;
    std::set<std::string> writers;
};

ReadBack ReadAccessList(const std::string& path)
{
    ReadBack result;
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
    for (DWORD i = 0; list != nullptr && i < list->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(list, i, reinterpret_cast<void**>(&ace)) ||
            ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        if (ace->Mask & WriteRights)
            result.writers.insert(SidText(&ace->SidStart));
    }
    LocalFree(descriptor);
    return result;
}

// Only the local system, Administrators and the service's own account (LocalSystem when it
// runs as a service) may write.
::testing::AssertionResult OnlyTheSystemWrites(const std::string& path)
{
    const ReadBack read = ReadAccessList(path);
    if (read.error != ERROR_SUCCESS)
        return ::testing::AssertionFailure() << "GetNamedSecurityInfoW " << read.error;
    const std::string user = ProcessUser();
    if (read.owner != user)
        return ::testing::AssertionFailure() << "owner " << read.owner << ", not " << user;
    if (read.writers.count("S-1-5-18") == 0)
        return ::testing::AssertionFailure() << "SYSTEM may not write";
    for (const std::string& writer : read.writers) {
        if (writer != "S-1-5-18" && writer != "S-1-5-32-544" && writer != user)
            return ::testing::AssertionFailure() << writer << " may write";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PrivateFolderTest, AccessListGivesFullControlToSystemAndAdministratorsOnly)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(PrivateFolder::AccessList,
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    EXPECT_EQ(std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), text);
    LocalFree(text);
    LocalFree(descriptor);
}

TEST(PrivateFolderTest, MissingFolderIsMadeWithTheAccessList)
{
    Testing::ScratchFolder scratch("PrivateFolderMade");
    const std::string path = scratch.Child("parent\\private");
    const PrivateFolder folder(path.c_str());
    ASSERT_TRUE(folder.IsValid()) << folder.Error();
    EXPECT_EQ(0u, folder.Error());
    EXPECT_TRUE(OnlyTheSystemWrites(path));
}

TEST(PrivateFolderTest, FolderAnyoneCouldWriteIsTakenOver)
{
    Testing::ScratchFolder scratch("PrivateFolderClaimed");
    const std::string path = scratch.Child("planted");
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)(A;OICI;FA;;;BU)",
                                                                     SDDL_REVISION_1, &open, nullptr));
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), open, FALSE};
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), &attributes)) << GetLastError();
    LocalFree(open);

    const PrivateFolder folder(path.c_str());
    ASSERT_TRUE(folder.IsValid()) << folder.Error();
    EXPECT_TRUE(OnlyTheSystemWrites(path));
}

TEST(PrivateFolderTest, LinkOrFileInThePlaceOfTheFolderIsRefused)
{
    Testing::ScratchFolder scratch("PrivateFolderRefused");
    const std::string file = scratch.Child("file");
    Testing::WriteFileBytes(file, "x");
    {
        const PrivateFolder folder(file.c_str());
        EXPECT_FALSE(folder.IsValid());
        EXPECT_EQ(static_cast<uint32_t>(ERROR_DIRECTORY), folder.Error());
    }

    const std::string target = scratch.Child("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    const ReadBack before = ReadAccessList(target);
    const std::string link = scratch.Child("link");
    if (!Testing::MakeFolderLink(link, target))
        GTEST_SKIP() << "this system cannot make a folder link";
    const PrivateFolder folder(link.c_str());
    EXPECT_FALSE(folder.IsValid());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_REPARSE_TAG_INVALID), folder.Error());
    // Neither the link nor the folder behind it was changed.
    const ReadBack after = ReadAccessList(target);
    EXPECT_EQ(before.owner, after.owner);
    EXPECT_EQ(before.writers, after.writers);
    const DWORD attributes = GetFileAttributesA(link.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
}
