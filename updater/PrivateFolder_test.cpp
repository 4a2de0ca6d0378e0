/*
 * Tests PrivateFolder through the file system itself: the access list's text, the naming, holding
 * and removal of made folders, the failure where no parent exists, removal that never follows
 * links, and the removal of leftovers by prefix with its quit event and its sparing of folders in
 * use. Each test works inside its own ScratchFolder, and the two helpers read what is left with
 * plain ANSI calls. The link tests print whether their links could be made and check only what
 * holds either way, so they pass where links cannot be made or are opened as their targets.
 */
#include "updater/PrivateFolder.h"

#include "core/win32/Windows.h"

#include <sddl.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ManualResetEvent.h"
#include "testing/FileBytes.h"
#include "testing/FolderAccessList.h"
#include "testing/FolderLink.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::PrivateFolder;

namespace {

bool Exists(const std::string& path)
{
    // Any failure to read the attributes, not only a missing entry, counts as absent.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The names in folder, "." and ".." left out.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    // A folder that cannot be listed gives the same empty set as an empty one, so the checks on
    // what remains also pass once the folder itself is gone.
    HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..")
            names.insert(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return names;
}

}  // namespace

TEST(PrivateFolderTest, AccessListGivesFullControlToSystemAndAdministratorsOnly)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // A round trip: the text is parsed into a descriptor and only its DACL printed back, so an
    // equal string shows it parses and the conversion adds or reorders nothing.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(PrivateFolder::AccessList,
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    // The P after D: marks the DACL protected, so nothing is inherited from the parent.
    EXPECT_EQ(std::wstring(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"), text);
    LocalFree(text);
    LocalFree(descriptor);
}

TEST(PrivateFolderTest, EachFolderIsMadeNewWithTheAccessListAndGoesWithItsContents)
{
    Testing::ScratchFolder scratch("PrivateFolderMade");
    std::string first;
    {
        const PrivateFolder folder(scratch.Path().c_str(), "Made ");
        ASSERT_TRUE(folder.IsValid()) << folder.Error();
        EXPECT_EQ(0u, folder.Error());
        first = folder.Path().CStr();
        // The prefix, then a GUID in braces.
        EXPECT_EQ(scratch.Child("Made {"), first.substr(0, scratch.Child("Made {").size()));
        // 38 is the GUID text: 32 hex digits in groups of 8, 4, 4, 4 and 12, four hyphens and two
        // braces.
        EXPECT_EQ(scratch.Child("Made ").size() + 38, first.size());
        EXPECT_EQ('}', first.back());
        EXPECT_TRUE(Testing::OnlyTheSystemWrites(first));
        // The same prefix gives a second, different folder, since each attempt takes a new GUID.
        const PrivateFolder second(scratch.Path().c_str(), "Made ");
        ASSERT_TRUE(second.IsValid()) << second.Error();
        EXPECT_NE(first, std::string(second.Path().CStr()));
        // Held open: nobody renames it away while it is in use.
        EXPECT_FALSE(MoveFileA(first.c_str(), scratch.Child("moved").c_str()));
        // These writes pass the folder's access list, so the test must run as SYSTEM or as an
        // elevated Administrator.
        Testing::WriteFileBytes(first + "\\Package.msi", "package");
        ASSERT_TRUE(CreateDirectoryA((first + "\\inner").c_str(), nullptr));
        Testing::WriteFileBytes(first + "\\inner\\InstallerLog.txt", "log");
    }
    // Both folders are gone with their nested contents, the file and the inner folder, and the
    // scratch folder is left empty.
    EXPECT_FALSE(Exists(first));
    EXPECT_TRUE(Names(scratch.Path()).empty());
}

TEST(PrivateFolderTest, FolderIsNeverMadeWhereNoParentIs)
{
    Testing::ScratchFolder scratch("PrivateFolderNoParent");
    // CreateDirectoryA fails here with ERROR_PATH_NOT_FOUND, not ERROR_ALREADY_EXISTS, so no other
    // name is tried and the path is cleared.
    const PrivateFolder folder(scratch.Child("missing").c_str(), "Made ");
    EXPECT_FALSE(folder.IsValid());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_PATH_NOT_FOUND), folder.Error());
    EXPECT_EQ("", std::string(folder.Path().CStr()));
}

TEST(PrivateFolderTest, RemovalDeletesLinksAsLinksAndNeverWhatTheyPointAt)
{
    Testing::ScratchFolder scratch("PrivateFolderLinks");
    // What the links point at, outside the folder being removed.
    const std::string targetFolder = scratch.Child("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(targetFolder.c_str(), nullptr));
    Testing::WriteFileBytes(targetFolder + "\\kept.txt", "kept");
    const std::string targetFile = scratch.Child("target.txt");
    Testing::WriteFileBytes(targetFile, "target");

    const std::string left = scratch.Child("Left {crash}");
    ASSERT_TRUE(CreateDirectoryA(left.c_str(), nullptr));
    Testing::WriteFileBytes(left + "\\Package.msi", "package");
    // A folder under a file's name: removal goes by what an entry is, not by what it is called.
    ASSERT_TRUE(CreateDirectoryA((left + "\\InstallerLog.txt").c_str(), nullptr));
    Testing::WriteFileBytes(left + "\\InstallerLog.txt\\inner", "inner");
    // Making a link may fail where the process lacks the right, so the results are printed, not
    // asserted.
    const bool folderLink = Testing::MakeFolderLink(left + "\\linked folder", targetFolder);
    const bool fileLink = Testing::MakeFileLink(left + "\\linked.msi", targetFile);
    // A link in the place of a whole folder.
    const bool rootLink = Testing::MakeFolderLink(scratch.Child("Left {link}"), targetFolder);
    printf("links made: folder %d, file %d, in a folder's place %d\n", folderLink, fileLink, rootLink);

    const bool removed = PrivateFolder::Remove(left.c_str());
    const bool rootRemoved = PrivateFolder::Remove(scratch.Child("Left {link}").c_str());
    // Nothing behind a link was touched.
    EXPECT_EQ("target", Testing::ReadFileBytes(targetFile));
    EXPECT_EQ(std::set<std::string>({"kept.txt"}), Names(targetFolder));
    EXPECT_EQ("kept", Testing::ReadFileBytes(targetFolder + "\\kept.txt"));
    // What was really in the folder is gone; a link stays only where the system opens links
    // only as their targets (Wine), and then so does the folder holding it.
    EXPECT_FALSE(Exists(left + "\\Package.msi"));
    EXPECT_FALSE(Exists(left + "\\InstallerLog.txt"));
    const std::set<std::string> remaining = Names(left);
    for (const std::string& name : remaining)
        EXPECT_TRUE(name == "linked folder" || name == "linked.msi") << name;
    // Remove reports success exactly when nothing stays in the folder, which here means no link
    // stayed.
    EXPECT_EQ(remaining.empty(), removed);
    EXPECT_EQ(!Exists(scratch.Child("Left {link}")), rootRemoved);
    printf("left behind: %d links in the folder; the link in a folder's place %s\n",
           static_cast<int>(remaining.size()), rootRemoved ? "removed" : "kept");
    // An entry that never existed counts as removed: its open fails with a not-found error.
    EXPECT_TRUE(PrivateFolder::Remove(scratch.Child("never made").c_str()));
}

TEST(PrivateFolderTest, LeftoversUnderThePrefixGoAndOthersStay)
{
    Testing::ScratchFolder scratch("PrivateFolderLeftovers");
    const std::string crashed = scratch.Child("Staging {8B8E6C9E-0000-4000-8000-000000000001}");
    ASSERT_TRUE(CreateDirectoryA(crashed.c_str(), nullptr));
    Testing::WriteFileBytes(crashed + "\\Package.msi", "package");
    Testing::WriteFileBytes(crashed + "\\InstallerLog.txt", "log");
    // The prefix with nothing after it, and a plain file under the prefix, both match and go too.
    const std::string fixed = scratch.Child("Staging");
    ASSERT_TRUE(CreateDirectoryA(fixed.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((fixed + "\\Package.msi").c_str(), nullptr));
    Testing::WriteFileBytes(scratch.Child("Staging file"), "x");
    Testing::WriteFileBytes(scratch.Child("Other"), "other");
    ASSERT_TRUE(CreateDirectoryA(scratch.Child("Updates").c_str(), nullptr));

    // A set quit event: nothing is begun.
    Core::ManualResetEvent quit(true);
    // With the event already set, the listing stops after its first entry and the removal loop
    // returns before its first entry.
    PrivateFolder::RemoveLeftovers(scratch.Path().c_str(), "Staging", quit.Handle());
    EXPECT_TRUE(Exists(crashed));

    // The lower-case prefix still matches: both the find pattern and the long-name check ignore
    // case.
    PrivateFolder::RemoveLeftovers(scratch.Path().c_str(), "staging", nullptr);
    EXPECT_EQ(std::set<std::string>({"Other", "Updates"}), Names(scratch.Path()));
}

// A link named like what it points at (a leftover's name, a package's name) differs from its
// target only before the last part of the path: neither the target nor what it holds goes.
TEST(PrivateFolderTest, LinksNamedLikeTheirTargetsNeverHaveTheTargetsRemoved)
{
    Testing::ScratchFolder scratch("PrivateFolderSameNames");
    Testing::ScratchFolder outside("PrivateFolderSameNamesOutside");
    const std::string fileName = "Left {file}";
    const std::string folderName = "Left {folder}";
    Testing::WriteFileBytes(outside.Child(fileName), "kept");
    ASSERT_TRUE(CreateDirectoryA(outside.Child(folderName).c_str(), nullptr));
    Testing::WriteFileBytes(outside.Child(folderName + "\\Package.msi"), "kept");
    Testing::WriteFileBytes(outside.Child("Package.msi"), "kept");
    const bool fileLink = Testing::MakeFileLink(scratch.Child(fileName), outside.Child(fileName));
    const bool folderLink = Testing::MakeFolderLink(scratch.Child(folderName), outside.Child(folderName));
    // Inside a leftover: a link under the name of the file it points at.
    const std::string crashed = scratch.Child("Left {crashed}");
    ASSERT_TRUE(CreateDirectoryA(crashed.c_str(), nullptr));
    const bool innerLink = Testing::MakeFileLink(crashed + "\\Package.msi", outside.Child("Package.msi"));
    Testing::WriteFileBytes(crashed + "\\InstallerLog.txt", "log");
    printf("links made: file %d, folder %d, inside a leftover %d\n", fileLink, folderLink, innerLink);

    // Both links and the leftover folder match the prefix; each link may go only as a link.
    PrivateFolder::RemoveLeftovers(scratch.Path().c_str(), "Left", nullptr);
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside.Child(fileName)));
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside.Child(folderName + "\\Package.msi")));
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside.Child("Package.msi")));
    // The real file inside the leftover goes even when the link beside it stays.
    EXPECT_FALSE(Exists(crashed + "\\InstallerLog.txt"));
    // The same through Remove, one path at a time.
    EXPECT_EQ(!Exists(scratch.Child(fileName)), PrivateFolder::Remove(scratch.Child(fileName).c_str()));
    EXPECT_EQ("kept", Testing::ReadFileBytes(outside.Child(fileName)));
}

TEST(PrivateFolderTest, LeftoverRemovalLeavesTheFoldersThisProcessUsesAndEndsAtTheQuit)
{
    Testing::ScratchFolder scratch("PrivateFolderInUse");
    // Its name also begins with the prefix used below, so only its being in use keeps it.
    const PrivateFolder inUse(scratch.Path().c_str(), "Left ");
    ASSERT_TRUE(inUse.IsValid()) << inUse.Error();
    Testing::WriteFileBytes(std::string(inUse.Path().CStr()) + "\\Package.msi", "package");
    // Fifty files plus the held folder: the 51 entries counted below.
    for (int i = 0; i < 50; ++i)
        Testing::WriteFileBytes(scratch.Child("Left " + std::to_string(i)), "left");

    // Set before the start: nothing is removed.
    Core::ManualResetEvent quit(true);
    PrivateFolder::RemoveLeftovers(scratch.Path().c_str(), "Left", quit.Handle());
    EXPECT_EQ(51u, Names(scratch.Path()).size());

    // Every file goes, and the held folder stays with what it holds.
    PrivateFolder::RemoveLeftovers(scratch.Path().c_str(), "Left", nullptr);
    const std::set<std::string> names = Names(scratch.Path());
    ASSERT_EQ(1u, names.size());
    EXPECT_EQ(std::string(inUse.Path().CStr()), scratch.Child(*names.begin()));
    EXPECT_EQ("package", Testing::ReadFileBytes(std::string(inUse.Path().CStr()) + "\\Package.msi"));
}
