/*
 * Checks the static File helpers against real files in scratch folders. It covers whole-file reads
 * and writes, the replace that writes a new file beside the target under ReplacementSuffix,
 * existence and deletion, the stream and text openers and appending. It also covers the checks
 * that decide whether an open handle is the entry at a given path. Each test sets up the disk with
 * Win32 calls or the testing helpers, runs one helper, and reads the disk back, so a failure
 * answer is checked together with what it left behind. Where Wine and Windows differ on locks,
 * links or access lists, a test either skips or accepts the outcome the system gives, as long as
 * the related answers agree.
 */
#include "core/File.h"

#include "core/win32/Windows.h"

#include <sddl.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/ByteArray.h"
#include "core/FileStream.h"
#include "core/StreamReader.h"
#include "core/StreamWriter.h"
#include "core/String.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/FolderAccessList.h"
#include "testing/FolderLink.h"
#include "testing/ScratchFolder.h"

namespace {

using Core::File;
using Core::String;
using Testing::ReadFileBytes;
using Testing::ScratchFolder;
using Testing::WriteFileBytes;

std::string Bytes(const Core::ByteArray& data)
{
    // Copies the ByteArray's bytes into a std::string so that contents with embedded zeros compare
    // byte for byte.
    return std::string(reinterpret_cast<const char*>(data.data), static_cast<size_t>(data.length));
}

TEST(FileTest, ReadAllBytesTable)
{
    ScratchFolder folder("FileReadAllBytes");
    // Byte i is (i*31+7) mod 256, which gives 7, 38, 69, and so on; a read that drops or repeats a
    // chunk changes the content.
    std::string big(100 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 31 + 7) % 256);
    struct Row
    {
        const char* label;
        const char* name;
        std::string content;
    };
    const Row rows[] = {
        {"empty file", "empty.bin", std::string()},
        {"small file", "small.bin", std::string("ab\0cd", 5)},
        {"100 KB file", "big.bin", big},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string path = folder.Child(row.name);
        WriteFileBytes(path, row.content);
        Core::ByteArray data;
        // Data starts at length 3, so each row proves ReadAllBytes replaces earlier content, down
        // to length 0 for the empty file.
        ASSERT_TRUE(data.SetLength(3));
        ASSERT_TRUE(File::ReadAllBytes(String(path.c_str()), data));
        EXPECT_EQ(row.content.size(), static_cast<size_t>(data.length));
        EXPECT_TRUE(row.content == Bytes(data));
    }
}

TEST(FileTest, ReadAllBytesOfAMissingFileAnswersFalse)
{
    ScratchFolder folder("FileReadMissing");
    Core::ByteArray data;
    ASSERT_TRUE(data.SetLength(2));
    data.data[0] = 'k';
    EXPECT_FALSE(File::ReadAllBytes(String(folder.Child("missing.bin").c_str()), data));
    // A failed read leaves the earlier length and bytes in place.
    EXPECT_EQ(2, data.length);
    EXPECT_EQ('k', data.data[0]);
}

TEST(FileTest, ReadAllBytesOfAFileLockedAgainstReadingAnswersFalse)
{
    ScratchFolder folder("FileReadLocked");
    std::string path = folder.Child("locked.bin");
    WriteFileBytes(path, "secret");
    // A handle with share mode 0 makes every other open fail, so ReadAllBytes cannot even open the
    // file.
    HANDLE exclusive = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, exclusive) << "CreateFileA " << GetLastError();
    Core::ByteArray data;
    EXPECT_FALSE(File::ReadAllBytes(String(path.c_str()), data));
    CloseHandle(exclusive);
}

// The length is known but the read fails (the bytes are locked by another handle): the
// answer must be false, never a file of zeros or a cut-off file passed as the content.
TEST(FileTest, ReadAllBytesReportsAFailedRead)
{
    ScratchFolder folder("FileReadFails");
    std::string path = folder.Child("locked-range.bin");
    WriteFileBytes(path, std::string(4096, 'z'));
    HANDLE locker = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, locker) << "CreateFileA " << GetLastError();
    OVERLAPPED range = {};
    // The lock covers all 4096 bytes, so the file still opens and its length is known, but a read
    // through another handle should fail.
    ASSERT_TRUE(LockFileEx(locker, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 4096, 0, &range))
        << "LockFileEx " << GetLastError();

    // Wine does not hold other handles' reads to byte-range locks.
    HANDLE probe = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, probe);
    char byte;
    DWORD read = 0;
    // An ordinary read through a second handle shows whether the lock is enforced; where it
    // succeeds, the lock is released and the test skips.
    BOOL probeRead = ReadFile(probe, &byte, 1, &read, nullptr);
    CloseHandle(probe);
    if (probeRead) {
        UnlockFileEx(locker, 0, 4096, 0, &range);
        CloseHandle(locker);
        GTEST_SKIP() << "this system does not enforce byte-range locks on reads";
    }

    Core::ByteArray data;
    EXPECT_FALSE(File::ReadAllBytes(String(path.c_str()), data));
    // The failed read leaves data empty rather than filled with zeros or a partial content.
    EXPECT_EQ(0, data.length);

    UnlockFileEx(locker, 0, 4096, 0, &range);
    CloseHandle(locker);
    // Once the lock is gone, the same file reads whole, which shows the earlier false came from
    // the lock.
    ASSERT_TRUE(File::ReadAllBytes(String(path.c_str()), data));
    EXPECT_EQ(4096, data.length);
}

TEST(FileTest, ReadAllBytesRefusesFilesAbove2GiB)
{
    ScratchFolder folder("FileReadHuge");
    struct Row
    {
        const char* label;
        int64_t size;
    };
    // Low 32 bits negative, and low 32 bits a small positive count.
    static const Row rows[] = {
        {"2 GiB and a byte", 0x80000001LL},
        {"4 GiB and ten bytes", 0x10000000ALL},
    };
    // The two sizes break a 32-bit count differently. 0x80000001 has low 32 bits that are negative
    // as int32_t. 0x10000000A has low 32 bits of 10, which a size taken from Length alone would
    // read as a 10-byte file.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Every row reuses the same name, and the file is deleted at the end of the row.
        std::string path = folder.Child("huge.bin");
        if (!Testing::MakeSparseFile(path, row.size))
            GTEST_SKIP() << "this file system cannot hold the file";
        Core::ByteArray data;
        ASSERT_TRUE(data.SetLength(1));
        EXPECT_FALSE(File::ReadAllBytes(String(path.c_str()), data));
        EXPECT_EQ(1, data.length) << "a refused file leaves data as it was";
        DeleteFileA(path.c_str());
    }
}

TEST(FileTest, WriteAllBytesCreatesTruncatesAndReadsBack)
{
    ScratchFolder folder("FileWriteAllBytes");
    std::string path = folder.Child("out.bin");
    // Each write replaces the whole file: first 10 bytes, then 2 with the old 8 gone, then 0,
    // which still leaves an empty file that exists.
    ASSERT_TRUE(File::WriteAllBytes(String(path.c_str()), "0123456789", 10));
    EXPECT_EQ("0123456789", ReadFileBytes(path));

    ASSERT_TRUE(File::WriteAllBytes(String(path.c_str()), "ab", 2));
    EXPECT_EQ("ab", ReadFileBytes(path)) << "the old content is gone";

    ASSERT_TRUE(File::WriteAllBytes(String(path.c_str()), "", 0));
    EXPECT_EQ("", ReadFileBytes(path));
    EXPECT_TRUE(File::Exists(String(path.c_str())));

    Core::ByteArray data;
    ASSERT_TRUE(data.SetLength(4));
    // Bytes including 0x00 and 0xFF must round-trip through the ByteArray forms of WriteAllBytes
    // and ReadAllBytes.
    std::memcpy(data.data, "\x01\x00\xFF\x7F", 4);
    ASSERT_TRUE(File::WriteAllBytes(String(path.c_str()), data));
    Core::ByteArray back;
    ASSERT_TRUE(File::ReadAllBytes(String(path.c_str()), back));
    EXPECT_EQ(Bytes(data), Bytes(back));
}

TEST(FileTest, ReplaceAllBytesPutsTheWholeNewFileInPlaceOrLeavesTheOldOne)
{
    ScratchFolder folder("FileReplaceAllBytes");
    const std::string path = folder.Child("settings.bin");
    // The new content goes to a file beside the target, named as the target plus
    // ReplacementSuffix, and that file must be gone after every replace.
    const std::string beside = path + File::ReplacementSuffix;
    ASSERT_TRUE(File::ReplaceAllBytes(String(path.c_str()), "first", 5));
    EXPECT_EQ("first", ReadFileBytes(path)) << "a missing file is created";
    ASSERT_TRUE(File::ReplaceAllBytes(String(path.c_str()), "ab", 2));
    EXPECT_EQ("ab", ReadFileBytes(path));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(beside.c_str())) << "nothing is left beside it";

    // What a replace cut short left beside the file is written over.
    WriteFileBytes(beside, "a part of a fi");
    // A stale partial file beside the target does not block the next replace.
    ASSERT_TRUE(File::ReplaceAllBytes(String(path.c_str()), "", 0));
    EXPECT_EQ("", ReadFileBytes(path));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(beside.c_str()));

    // In each failure case, the answer must be false and GetLastError must hold a code. The target
    // must keep "kept", and a folder in the replacement's place must keep the file it holds.
    struct Row
    {
        const char* label;
        const void* bytes;
        uint32_t count;
        bool folderBeside;  // a folder that holds a file, where the new file would go
        DWORD error;        // what GetLastError() answers after the failure
    } rows[] = {
        {"no bytes for a count", nullptr, 5, false, ERROR_INVALID_PARAMETER},
        {"the new file cannot be made", "new", 3, true, 0},
    };
    const std::string inside = beside + "\\held.txt";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WriteFileBytes(path, "kept");
        if (row.folderBeside) {
            ASSERT_TRUE(CreateDirectoryA(beside.c_str(), nullptr));
            WriteFileBytes(inside, "held");
        }
        // Clearing the error first ensures that any code read afterwards was set during
        // ReplaceAllBytes.
        SetLastError(0);
        EXPECT_FALSE(File::ReplaceAllBytes(String(path.c_str()), row.bytes, row.count));
        const DWORD error = GetLastError();
        if (row.error != 0)
            EXPECT_EQ(row.error, error);
        else
            EXPECT_NE(0u, error);
        EXPECT_EQ("kept", ReadFileBytes(path));
        if (row.folderBeside) {
            EXPECT_EQ("held", ReadFileBytes(inside));
            EXPECT_TRUE(DeleteFileA(inside.c_str()));
            EXPECT_TRUE(RemoveDirectoryA(beside.c_str()));
        }
        // After the row's own cleanup, nothing may remain beside the target.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(beside.c_str()));
    }
    // A path whose folders do not exist fails.
    EXPECT_FALSE(File::ReplaceAllBytes(String(folder.Child("no\\such\\dir.bin").c_str()), "x", 1));
}

// A folder in the file's place is never replaced: Windows' ReplaceFileW refuses one, but this
// Wine's deletes it with all it holds.
TEST(FileTest, ReplaceAllBytesLeavesAFolderInTheFilesPlaceAlone)
{
    ScratchFolder folder("FileReplaceAFolder");
    const std::string path = folder.Child("settings.bin");
    const std::string inside = path + "\\held.txt";
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << "CreateDirectoryA " << GetLastError();
    WriteFileBytes(inside, "held");
    SetLastError(0);
    // A folder in the target's place must fail with ERROR_ACCESS_DENIED, keep its contents and
    // leave no replacement beside it.
    EXPECT_FALSE(File::ReplaceAllBytes(String(path.c_str()), "new", 3));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_EQ("held", ReadFileBytes(inside));
    const DWORD attributes = GetFileAttributesA(path.c_str());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, attributes);
    EXPECT_NE(0u, attributes & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((path + File::ReplacementSuffix).c_str()));
}

TEST(FileTest, WriteAllBytesRefusals)
{
    ScratchFolder folder("FileWriteRefused");
    std::string path = folder.Child("kept.bin");
    WriteFileBytes(path, "kept");
    // The old content survives, so this refusal comes before any truncation.
    EXPECT_FALSE(File::WriteAllBytes(String(path.c_str()), nullptr, 5));
    EXPECT_EQ("kept", ReadFileBytes(path)) << "a refused write does not truncate";
    EXPECT_FALSE(File::WriteAllBytes(String(folder.Child("no\\such\\dir.bin").c_str()), "x", 1));

    // A file another opener holds without sharing cannot be replaced.
    HANDLE exclusive =
        CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, exclusive);
    EXPECT_FALSE(File::WriteAllBytes(String(path.c_str()), "new", 3));
    CloseHandle(exclusive);
    EXPECT_EQ("kept", ReadFileBytes(path));
}

TEST(FileTest, ExistsTable)
{
    ScratchFolder folder("FileExists");
    WriteFileBytes(folder.Child("present.txt"), "x");
    ASSERT_TRUE(CreateDirectoryA(folder.Child("sub").c_str(), nullptr));
    struct Row
    {
        const char* label;
        std::string path;
        bool exists;
    };
    // Exists counts folders as well as files and accepts wildcards that match some entry; the
    // empty path does not exist.
    const Row rows[] = {
        {"a file", folder.Child("present.txt"), true},
        {"a folder", folder.Child("sub"), true},
        {"a wildcard that matches", folder.Child("pres*.txt"), true},
        {"a wildcard that matches nothing", folder.Child("*.none"), false},
        {"a missing file", folder.Child("absent.txt"), false},
        {"the empty path", std::string(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.exists, File::Exists(String(row.path.c_str())));
    }
}

TEST(FileTest, DeleteRemovesFilesOnly)
{
    ScratchFolder folder("FileDelete");
    std::string path = folder.Child("gone.txt");
    WriteFileBytes(path, "x");
    EXPECT_TRUE(File::Delete(String(path.c_str())));
    EXPECT_FALSE(File::Exists(String(path.c_str())));
    // Deleting a file that is already gone answers false.
    EXPECT_FALSE(File::Delete(String(path.c_str())));
}

TEST(FileTest, OpenTakesTheDispositionBeforeTheAccess)
{
    ScratchFolder folder("FileOpen");
    std::string path = folder.Child("new.bin");
    // File::Open takes the disposition before the access, the reverse of the FileStream
    // constructor.
    std::unique_ptr<Core::FileStream> stream(
        File::Open(String(path.c_str()), CREATE_NEW, GENERIC_WRITE, FILE_SHARE_READ));
    ASSERT_NE(nullptr, stream);
    EXPECT_TRUE(stream->CanWrite());
    EXPECT_FALSE(stream->CanRead());
    EXPECT_EQ(3, stream->Write("new", 3));
    stream.reset();
    EXPECT_EQ("new", ReadFileBytes(path));

    // CREATE_NEW on an existing file fails, and that is a null answer, not an exception.
    EXPECT_EQ(nullptr, File::Open(String(path.c_str()), CREATE_NEW, GENERIC_WRITE, 0));
}

TEST(FileTest, OpenTextAndAppendText)
{
    ScratchFolder folder("FileOpenText");
    std::string path = folder.Child("text.txt");
    // OpenText on a file that does not exist answers null; AppendText then creates it.
    EXPECT_EQ(nullptr, File::OpenText(String(path.c_str())));

    std::unique_ptr<Core::StreamWriter> writer(File::AppendText(String(path.c_str())));
    ASSERT_NE(nullptr, writer);
    EXPECT_TRUE(writer->Write("hello"));
    // Resetting the writer closes the file before it is opened for reading.
    writer.reset();

    std::unique_ptr<Core::StreamReader> reader(File::OpenText(String(path.c_str())));
    ASSERT_NE(nullptr, reader);
    String text;
    ASSERT_TRUE(reader->ReadToEnd(text));
    EXPECT_EQ("hello", Testing::CoreStringText(text));

    // AppendText answers null where the folder does not exist.
    EXPECT_EQ(nullptr, File::AppendText(String(folder.Child("no\\such\\x.txt").c_str())));
}

TEST(FileTest, AppendAllTextAppendsWithoutTerminator)
{
    ScratchFolder folder("FileAppendAllText");
    std::string path = folder.Child("service.log");
    // Each call appends the text exactly as given, with nothing added, and an empty String appends
    // nothing.
    EXPECT_TRUE(File::AppendAllText(String(path.c_str()), "first\r\n"));
    EXPECT_TRUE(File::AppendAllText(String(path.c_str()), String("second\r\n")));
    EXPECT_TRUE(File::AppendAllText(String(path.c_str()), String()));
    EXPECT_EQ("first\r\nsecond\r\n", ReadFileBytes(path));

    // A null C string is refused.
    EXPECT_FALSE(File::AppendAllText(String(path.c_str()), static_cast<const char*>(nullptr)));
    EXPECT_FALSE(File::AppendAllText(String(folder.Child("no\\such\\x.log").c_str()), "x"));
}

TEST(FileTest, AppendAllTextFailsWhileAnotherWriterHoldsTheFile)
{
    ScratchFolder folder("FileAppendLocked");
    std::string path = folder.Child("service.log");
    // The holder allows only reading, so AppendAllText's open for writing fails until the holder
    // is closed.
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    EXPECT_FALSE(File::AppendAllText(String(path.c_str()), "x"));
    CloseHandle(holder);
    EXPECT_TRUE(File::AppendAllText(String(path.c_str()), "x"));
}

}  // namespace

// RemoveReplacement clears whatever sits at the replacement path, but a link there to a folder
// must never lead to that folder's contents being removed.
TEST(FileTest, ALeftoverReplacementIsRemovedWithoutFollowingALink)
{
    ScratchFolder folder("FileLeftoverReplacement");
    const std::string path = folder.Child("settings.bin");
    const std::string beside = path + File::ReplacementSuffix;
    const std::string target = folder.Child("elsewhere");
    ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    WriteFileBytes(target + "\\precious.txt", "precious");

    // Nothing there, a file, an empty folder: all gone.
    EXPECT_TRUE(File::RemoveReplacement(String(path.c_str())));
    WriteFileBytes(beside, "a part of a fi");
    EXPECT_TRUE(File::RemoveReplacement(String(path.c_str())));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(beside.c_str()));
    ASSERT_TRUE(CreateDirectoryA(beside.c_str(), nullptr));
    // An empty folder at the replacement path is removed too.
    EXPECT_TRUE(File::RemoveReplacement(String(path.c_str())));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(beside.c_str()));

    // A link to a folder that holds a file is never followed: the folder and its file stay.
    // Windows removes the link itself and the replace then writes a file of its own; this
    // Wine can remove no link to a folder, and the replace fails without writing anything.
    if (!Testing::MakeFolderLink(beside, target))
        GTEST_SKIP() << "no folder link could be made";
    // Whether the link could be removed decides whether the replace can go ahead, so the two
    // answers must agree.
    const bool removed = File::RemoveReplacement(String(path.c_str()));
    EXPECT_EQ("precious", ReadFileBytes(target + "\\precious.txt"));
    WriteFileBytes(path, "old");
    const bool replaced = File::ReplaceAllBytes(String(path.c_str()), "new", 3);
    EXPECT_EQ(removed, replaced);
    EXPECT_EQ(replaced ? "new" : "old", ReadFileBytes(path));
    EXPECT_EQ("precious", ReadFileBytes(target + "\\precious.txt"));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((target + "\\*").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    // The target folder must still hold exactly its own entries, showing that nothing was added or
    // removed through the link.
    size_t entries = 0;
    do
        ++entries;
    while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(3u, entries) << "'.', '..' and precious.txt";
}

namespace {

std::wstring Wide(const std::string& text)
{
    // Widens each char into its own wide character, which keeps the text unchanged only for ASCII
    // paths.
    return std::wstring(text.begin(), text.end());
}

// The entry at path opened as a delete would open it: as itself where the system can.
HANDLE OpenAsEntry(const std::string& path)
{
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself, not its target, and
    // FILE_FLAG_BACKUP_SEMANTICS lets folders be opened; the broad sharing keeps other handles on
    // the entry working.
    return CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

}  // namespace

TEST(FileTest, HandleIsTheEntryOnlyWhenItsWholePathIsTheOneIntended)
{
    ScratchFolder folder("FileEntryWholePathCompared");
    ASSERT_TRUE(CreateDirectoryA(folder.Child("inner").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(folder.Child("elsewhere").c_str(), nullptr));
    WriteFileBytes(folder.Child("inner\\settings.bin.new"), "inner");
    WriteFileBytes(folder.Child("elsewhere\\settings.bin.new"), "elsewhere");
    // A link under the same last name as its target: only the whole path tells them apart.
    const std::string link = folder.Child("linked\\settings.bin.new");
    ASSERT_TRUE(CreateDirectoryA(folder.Child("linked").c_str(), nullptr));
    const bool linked = Testing::MakeFileLink(link, folder.Child("elsewhere\\settings.bin.new"));
    // IsEntryAt compares the handle's whole path with the intended one. Letter case, '..' and '/'
    // in the intended path still match; the same name in another folder, or the folder itself,
    // does not.
    const struct
    {
        const char* label;
        std::string opened;
        std::string intended;
        bool same;
    } rows[] = {
        {"the entry itself", folder.Child("inner\\settings.bin.new"), folder.Child("inner\\settings.bin.new"),
         true},
        {"another letter case", folder.Child("inner\\settings.bin.new"),
         folder.Child("INNER\\Settings.BIN.new"), true},
        {"through '..' and '/'", folder.Child("inner\\settings.bin.new"),
         folder.Child("elsewhere/../inner/settings.bin.new"), true},
        {"the same name in another folder", folder.Child("elsewhere\\settings.bin.new"),
         folder.Child("inner\\settings.bin.new"), false},
        {"a folder for its entry", folder.Child("inner"), folder.Child("inner\\settings.bin.new"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        HANDLE entry = OpenAsEntry(row.opened);
        ASSERT_NE(INVALID_HANDLE_VALUE, entry) << GetLastError();
        EXPECT_EQ(row.same, File::IsEntryAt(entry, Wide(row.intended).c_str()));
        CloseHandle(entry);
    }
    // The folder form, and names that are no entry's.
    HANDLE inner = OpenAsEntry(folder.Child("inner"));
    HANDLE entry = OpenAsEntry(folder.Child("inner\\settings.bin.new"));
    ASSERT_NE(INVALID_HANDLE_VALUE, inner);
    ASSERT_NE(INVALID_HANDLE_VALUE, entry);
    // IsEntryOf takes the entry, its folder and one name. Another name, an empty name, a name with
    // separators, or the two handles swapped all answer false.
    EXPECT_TRUE(File::IsEntryOf(entry, inner, L"settings.bin.new"));
    EXPECT_FALSE(File::IsEntryOf(entry, inner, L"other.new"));
    EXPECT_FALSE(File::IsEntryOf(entry, inner, L""));
    EXPECT_FALSE(File::IsEntryOf(entry, inner, L"..\\inner\\settings.bin.new"));
    EXPECT_FALSE(File::IsEntryOf(inner, entry, L"settings.bin.new"));
    CloseHandle(entry);
    CloseHandle(inner);
    // A link: a handle on the link itself is the entry (Windows); one that came through to the
    // target (a Unix link under Wine) is not.
    if (!linked)
        GTEST_SKIP() << "no file link could be made";
    HANDLE through = OpenAsEntry(link);
    ASSERT_NE(INVALID_HANDLE_VALUE, through) << GetLastError();
    BY_HANDLE_FILE_INFORMATION info = {};
    ASSERT_TRUE(GetFileInformationByHandle(through, &info));
    // The reparse-point attribute shows whether the open stopped at the link or went through to
    // the target, and IsEntryAt must agree that only the link itself is the entry.
    const bool isLinkItself = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    EXPECT_EQ(isLinkItself, File::IsEntryAt(through, Wide(link).c_str()));
    printf("the link opened as %s\n", isLinkItself ? "itself" : "its target");
    CloseHandle(through);
}

TEST(FileTest, ALeftoverReplacementThatIsAFileLinkLeavesItsTargetWhole)
{
    ScratchFolder folder("FileLeftoverFileLink");
    ASSERT_TRUE(CreateDirectoryA(folder.Child("config").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(folder.Child("elsewhere").c_str(), nullptr));
    const std::string path = folder.Child("config\\settings.bin");
    // Named like the replacement, so that only the folder differs.
    const std::string target = folder.Child("elsewhere\\settings.bin.new");
    WriteFileBytes(target, "precious");
    if (!Testing::MakeFileLink(path + File::ReplacementSuffix, target))
        GTEST_SKIP() << "no file link could be made";
    // The link shares its target's last name, so only the folder tells them apart, and
    // RemoveReplacement must not reach the target through it.
    const bool removed = File::RemoveReplacement(String(path.c_str()));
    EXPECT_EQ("precious", ReadFileBytes(target));
    // Windows removes the link as itself; where the open goes through it, nothing is removed.
    EXPECT_EQ(removed,
              GetFileAttributesA((path + File::ReplacementSuffix).c_str()) == INVALID_FILE_ATTRIBUTES);
    WriteFileBytes(path, "old");
    const bool replaced = File::ReplaceAllBytes(String(path.c_str()), "new", 3);
    // The replace succeeds only where the leftover link could be removed.
    EXPECT_EQ(removed, replaced);
    EXPECT_EQ("precious", ReadFileBytes(target));
    printf("the link was %s\n", removed ? "removed" : "kept");
}

TEST(FileTest, ReplaceAllBytesKeepsTheReplacedFilesAccessList)
{
    ScratchFolder folder("FileReplaceKeepsAccess");
    const std::string path = folder.Child("settings.bin");
    WriteFileBytes(path, "old");
    // Only the local system and the built-in users: a list no new file would inherit.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BU)",
                                                                     SDDL_REVISION_1, &descriptor, nullptr));
    const BOOL set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    ASSERT_TRUE(set);
    // The replace must carry this list over to the new file, not give it one of its own.
    const Testing::FolderAccessList before = Testing::ReadAccessList(path);
    ASSERT_EQ(0u, before.error);
    const std::set<std::string> expected = {"S-1-5-18", "S-1-5-32-545"};
    if (before.writers != expected)
        GTEST_SKIP() << "this system keeps no access list of a file (Wine makes one up from the file's mode)";

    ASSERT_TRUE(File::ReplaceAllBytes(String(path.c_str()), "new", 3));
    EXPECT_EQ("new", ReadFileBytes(path));
    const Testing::FolderAccessList after = Testing::ReadAccessList(path);
    EXPECT_EQ(0u, after.error);
    EXPECT_EQ(expected, after.writers);
}
