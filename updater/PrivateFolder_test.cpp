#include "updater/PrivateFolder.h"

#include "core/win32/Windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/FileBytes.h"
#include "testing/FolderAccessList.h"
#include "testing/FolderLink.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::PrivateFolder;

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
    EXPECT_TRUE(Testing::OnlyTheSystemWrites(path));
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
    EXPECT_TRUE(Testing::OnlyTheSystemWrites(path));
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
    const Testing::FolderAccessList before = Testing::ReadAccessList(target);
    const std::string link = scratch.Child("link");
    if (!Testing::MakeFolderLink(link, target))
        GTEST_SKIP() << "this system cannot make a folder link";
    const PrivateFolder folder(link.c_str());
    EXPECT_FALSE(folder.IsValid());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_REPARSE_TAG_INVALID), folder.Error());
    // Neither the link nor the folder behind it was changed.
    const Testing::FolderAccessList after = Testing::ReadAccessList(target);
    EXPECT_EQ(before.owner, after.owner);
    EXPECT_EQ(before.writers, after.writers);
    const DWORD attributes = GetFileAttributesA(link.c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT));
}
