/*
 * Runs Directory::Delete on real folders under a ScratchFolder. Trees are built with
 * CreateDirectoryA and WriteFileBytes, and results are checked through GetFileAttributesA. The
 * tests cover whole trees, a missing path and an empty path, dot-named subfolders that keep their
 * parent, a read-only file that stops the deletion, and junctions met inside the tree or given as
 * the path itself. MakeJunction tries a directory symbolic link first, then writes a mount-point
 * reparse buffer by hand; the junction tests skip when neither works.
 */
#include "core/Directory.h"

#include "core/win32/Windows.h"

#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/String.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

namespace {

using Core::Directory;
using Core::String;
using Testing::ScratchFolder;
using Testing::WriteFileBytes;

bool Exists(const std::string& path)
{
    // Any file, folder or link whose attributes can be read counts as existing.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void MakeFolder(const std::string& path)
{
    // A failed ASSERT in a void helper ends only the helper; the calling test carries on.
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr))
        << "CreateDirectoryA " << path << " " << GetLastError();
}

// The reparse data of a mount point (junction); mingw's headers lack the structure.
struct MountPointBuffer
{
    // The first 8 bytes (tag, length, reserved) form the header that ReparseDataLength leaves out.
    // PathBuffer holds the substitute name followed by the print name, each ending in a WCHAR
    // zero.
    DWORD ReparseTag;
    WORD ReparseDataLength;
    WORD Reserved;
    WORD SubstituteNameOffset;
    WORD SubstituteNameLength;
    WORD PrintNameOffset;
    WORD PrintNameLength;
    WCHAR PathBuffer[1024];
};

// Makes link a junction to target: first as a directory symbolic link, else as a mount
// point on an empty folder. False when the system can do neither.
bool IsLink(const std::string& path)
{
    // The result is true only when the attributes can be read and the reparse-point bit is set.
    // MakeJunction uses it to confirm that a link was really made.
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool MakeJunction(const std::string& link, const std::string& target)
{
    // Wine 8 answers TRUE here without making anything, so the result is checked.
    if (CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && IsLink(link))
        return true;
    // A mount point can only be set on a folder that already exists.
    if (!CreateDirectoryA(link.c_str(), nullptr))
        return false;
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder at all. FILE_FLAG_OPEN_REPARSE_POINT
    // makes the handle refer to the folder itself, not to anything it points at.
    HANDLE folder = CreateFileA(link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        RemoveDirectoryA(link.c_str());
        return false;
    }
    std::wstring substitute = L"\\??\\";
    for (char c : target)
        substitute += static_cast<wchar_t>(static_cast<unsigned char>(c));
    MountPointBuffer buffer = {};
    buffer.ReparseTag = IO_REPARSE_TAG_MOUNT_POINT;
    // For a four-character target, the substitute has 8 WCHARs, so bytes is 16 and the print name
    // starts at offset 18, after the terminator. ReparseDataLength is 8 for the four offset and
    // length WORDs, plus 16, plus 4 for two terminators, giving 28. The zeroed buffer supplies the
    // empty print name's terminator.
    const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    buffer.SubstituteNameOffset = 0;
    buffer.SubstituteNameLength = bytes;
    buffer.PrintNameOffset = static_cast<WORD>(bytes + sizeof(WCHAR));
    buffer.PrintNameLength = 0;
    std::memcpy(buffer.PathBuffer, substitute.c_str(), bytes + sizeof(WCHAR));
    buffer.ReparseDataLength = static_cast<WORD>(8 + bytes + 2 * sizeof(WCHAR));
    DWORD returned = 0;
    // The size passed adds back the 8 header bytes that ReparseDataLength leaves out.
    BOOL made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &buffer, buffer.ReparseDataLength + 8,
                                nullptr, 0, &returned, nullptr);
    CloseHandle(folder);
    // The result is checked again with IsLink. On failure the empty folder is removed, so a
    // skipped test leaves nothing behind.
    if (!made || !IsLink(link)) {
        RemoveDirectoryA(link.c_str());
        return false;
    }
    return true;
}

TEST(DirectoryTest, DeletesANestedTree)
{
    ScratchFolder scratch("DirectoryNested");
    std::string root = scratch.Child("tree");
    MakeFolder(root);
    MakeFolder(root + "\\a");
    MakeFolder(root + "\\a\\b");
    MakeFolder(root + "\\empty");
    WriteFileBytes(root + "\\top.txt", "1");
    WriteFileBytes(root + "\\a\\middle.txt", "2");
    WriteFileBytes(root + "\\a\\b\\deep.txt", "3");
    // The dot rule applies only to folders, so this file is deleted along with the rest.
    WriteFileBytes(root + "\\.hidden-file", "4");  // a file with a dot is deleted like any file

    EXPECT_TRUE(Directory::Delete(String(root.c_str())));
    EXPECT_FALSE(Exists(root));
}

TEST(DirectoryTest, MissingFolderAnswersFalse)
{
    ScratchFolder scratch("DirectoryMissing");
    // The search in the absent folder fails, so Delete answers false without touching anything.
    EXPECT_FALSE(Directory::Delete(String(scratch.Child("absent").c_str())));
}

// An empty path must not turn into a search of the current folder.
TEST(DirectoryTest, EmptyPathDeletesNothing)
{
    ScratchFolder scratch("DirectoryEmptyPath");
    char saved[MAX_PATH] = {};
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, saved), 0u);
    // The current folder is switched to the scratch folder, so a search of "*" would reach
    // bystander.txt. The saved folder is restored before the checks.
    ASSERT_TRUE(SetCurrentDirectoryA(scratch.Path().c_str()));
    WriteFileBytes(scratch.Child("bystander.txt"), "x");
    bool deleted = Directory::Delete(String());
    SetCurrentDirectoryA(saved);
    EXPECT_FALSE(deleted);
    EXPECT_TRUE(Exists(scratch.Child("bystander.txt")));
}

TEST(DirectoryTest, DotFolderKeepsItsParent)
{
    ScratchFolder scratch("DirectoryDotFolder");
    std::string root = scratch.Child("tree");
    MakeFolder(root);
    MakeFolder(root + "\\.cache");
    WriteFileBytes(root + "\\.cache\\kept.txt", "kept");
    WriteFileBytes(root + "\\removed.txt", "x");

    // Delete skips .cache, so the final RemoveDirectoryA on the root fails because the root is not
    // empty. removed.txt is deleted whatever order the search returns the entries in.
    EXPECT_FALSE(Directory::Delete(String(root.c_str())));
    EXPECT_TRUE(Exists(root));
    EXPECT_TRUE(Exists(root + "\\.cache\\kept.txt"));
    EXPECT_FALSE(Exists(root + "\\removed.txt")) << "what was deleted so far stays deleted";
}

TEST(DirectoryTest, ReadOnlyFileEndsTheDeletion)
{
    ScratchFolder scratch("DirectoryReadOnly");
    std::string root = scratch.Child("tree");
    MakeFolder(root);
    std::string locked = root + "\\readonly.txt";
    WriteFileBytes(locked, "x");
    // DeleteFileA refuses a read-only file, which ends the deletion.
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));

    EXPECT_FALSE(Directory::Delete(String(root.c_str())));
    EXPECT_TRUE(Exists(locked));
}

// The search handle is closed on the early exit too: the folder can be removed afterwards.
TEST(DirectoryTest, FailedDeletionLeavesNoSearchOpen)
{
    ScratchFolder scratch("DirectoryFailedSearch");
    std::string root = scratch.Child("tree");
    MakeFolder(root);
    std::string locked = root + "\\readonly.txt";
    WriteFileBytes(locked, "x");
    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_READONLY));
    // If the first call's search handle were still open, the second call could not remove the
    // root. Clearing the read-only attribute is the only change between the two calls.
    ASSERT_FALSE(Directory::Delete(String(root.c_str())));

    ASSERT_TRUE(SetFileAttributesA(locked.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(Directory::Delete(String(root.c_str())));
    EXPECT_FALSE(Exists(root));
}

TEST(DirectoryTest, JunctionInsideIsRemovedNotFollowed)
{
    ScratchFolder scratch("DirectoryJunction");
    std::string outside = scratch.Child("outside");
    MakeFolder(outside);
    WriteFileBytes(outside + "\\precious.txt", "keep me");
    std::string root = scratch.Child("tree");
    MakeFolder(root);
    WriteFileBytes(root + "\\package.msi", "x");
    // Delete meets link as a reparse-point entry and removes it as a link; the outside folder is
    // never searched.
    if (!MakeJunction(root + "\\link", outside))
        GTEST_SKIP() << "this system cannot make a junction";

    EXPECT_TRUE(Directory::Delete(String(root.c_str())));
    EXPECT_FALSE(Exists(root));
    EXPECT_TRUE(Exists(outside + "\\precious.txt")) << "the junction's target was deleted through it";
}

TEST(DirectoryTest, JunctionAsThePathIsRemovedNotFollowed)
{
    ScratchFolder scratch("DirectoryJunctionRoot");
    std::string outside = scratch.Child("outside");
    MakeFolder(outside);
    WriteFileBytes(outside + "\\precious.txt", "keep me");
    // The path itself is the junction, so Delete's first attribute check removes it as a link
    // before any search begins.
    std::string link = scratch.Child("Temporary Updates");
    if (!MakeJunction(link, outside))
        GTEST_SKIP() << "this system cannot make a junction";

    EXPECT_TRUE(Directory::Delete(String(link.c_str())));
    EXPECT_FALSE(Exists(link));
    EXPECT_TRUE(Exists(outside + "\\precious.txt")) << "the junction's target was deleted through it";
}

}  // namespace
