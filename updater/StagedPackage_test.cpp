/*
 * Tests for StagedPackage: each builds its files in a scratch folder and constructs a
 * StagedPackage inside its own block, so the destructor has run before the test checks that the
 * copy is gone. IsValid, Error and the bytes on disk are what is checked. Test open and read
 * functions passed through Bounds reach paths a plain disk rarely takes: an open that hangs, and a
 * source resized between the size check and the first read. Those functions read globals that
 * their test sets before each construction.
 */
#include "updater/StagedPackage.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ManualResetEvent.h"
#include "testing/FileBytes.h"
#include "testing/PipeTestNames.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::StagedPackage;

namespace {

// GetFileAttributesA fails for an absent name, so this is true for a file or a folder.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The copy equals the source byte for byte, and nobody can write or delete it while the
// StagedPackage lives. Once it is destroyed the copy is gone and the source stays.
TEST(StagedPackageTest, CopyIsHeldAgainstChangesThenDeleted)
{
    Testing::ScratchFolder scratch("StagedPackageCopy");
    const std::string source = scratch.Child("p.msi");
    // More than one read's worth, so the copy takes several.
    std::string bytes(200 * 1024 + 17, '\0');
    // Byte i is the low eight bits of i*7, repeating every 256 bytes; 204817 bytes are three full
    // 64 KiB blocks (196608) and a short one of 8209.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    Testing::WriteFileBytes(source, bytes);
    const std::string copyPath = scratch.Child("copy.msi");
    {
        const StagedPackage copy(source.c_str(), copyPath.c_str(), nullptr);
        ASSERT_TRUE(copy.IsValid()) << copy.Error();
        EXPECT_EQ(0u, copy.Error());
        EXPECT_EQ(bytes, Testing::ReadFileBytes(copyPath));
        // Readable by the installer, but nobody may write, replace or delete it.
        HANDLE writer = CreateFileA(copyPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        // The held handle shares reading only, so an open for writing is refused even though it
        // offers every sharing.
        EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
        EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), GetLastError());
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        // Refused for the same reason: no handle of ours shares deletion.
        EXPECT_FALSE(DeleteFileA(copyPath.c_str()));
        // The requester's file is only read.
        EXPECT_EQ(bytes, Testing::ReadFileBytes(source));
    }
    // The destructor deleted the copy because the constructor created it.
    EXPECT_FALSE(Exists(copyPath));
    EXPECT_TRUE(Exists(source));
}

// Each row is a source refused before any byte is read, with no copy left behind.
TEST(StagedPackageTest, WhatIsNoFileOnDiskIsRefusedWithoutARead)
{
    Testing::ScratchFolder scratch("StagedPackageRefused");
    // A pipe nobody writes to: a read of it would never end.
    const std::wstring pipeName = Testing::PipeNameForTest(L"staged");
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                   4096, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    // Narrowed character by character, which holds only for an ASCII pipe name.
    const std::string pipePath(pipeName.begin(), pipeName.end());
    const struct
    {
        const char* label;
        std::string source;
        uint32_t error;
    } rows[] = {
        {"missing", scratch.Child("none.msi"), ERROR_FILE_NOT_FOUND},
        {"a folder", scratch.Path(), ERROR_ACCESS_DENIED},
        {"NUL", "C:\\windows\\nul.msi", ERROR_BAD_FILE_TYPE},
        {"COM1", "C:\\windows\\COM1.msi", ERROR_BAD_FILE_TYPE},
        {"a pipe", pipePath, ERROR_BAD_FILE_TYPE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string copyPath = scratch.Child("copy.msi");
        {
            const StagedPackage copy(row.source.c_str(), copyPath.c_str(), nullptr);
            EXPECT_FALSE(copy.IsValid());
            EXPECT_EQ(row.error, copy.Error());
        }
        // None of these rows reach the CreateFileA of the copy, so nothing was created under
        // copyPath.
        EXPECT_FALSE(Exists(copyPath));
    }
    CloseHandle(pipe);
}

// CREATE_NEW fails on the existing name and made stays false, so the destructor leaves the other
// file and its contents alone.
TEST(StagedPackageTest, NameFoundTakenIsNeitherWrittenNorDeleted)
{
    Testing::ScratchFolder scratch("StagedPackageTaken");
    const std::string source = scratch.Child("p.msi");
    Testing::WriteFileBytes(source, "package");
    const std::string copyPath = scratch.Child("copy.msi");
    Testing::WriteFileBytes(copyPath, "left over");
    {
        const StagedPackage copy(source.c_str(), copyPath.c_str(), nullptr);
        EXPECT_FALSE(copy.IsValid());
        EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_EXISTS), copy.Error());
    }
    EXPECT_EQ("left over", Testing::ReadFileBytes(copyPath));
}

TEST(StagedPackageTest, SourcePastASizeOrTimeBoundIsRefusedBeforeAnythingIsCopied)
{
    Testing::ScratchFolder scratch("StagedPackageBounds");
    // 2 GiB that take no room: only the size is set.
    const std::string sparse = scratch.Child("sparse.msi");
    // 2 GiB is past LargestPackage (1 GiB), so the size check refuses it before free space is
    // looked at.
    ASSERT_TRUE(Testing::MakeSparseFile(sparse, 2LL * 1024 * 1024 * 1024)) << GetLastError();
    const std::string small = scratch.Child("small.msi");
    Testing::WriteFileBytes(small, std::string(1024, 'x'));
    StagedPackage::Bounds noRoom;
    // The sum with the 1024-byte size cannot overflow, and no volume has that much free, so
    // ERROR_DISK_FULL follows.
    noRoom.freeSpaceMargin = UINT64_MAX / 2;  // no volume has that much to spare
    StagedPackage::Bounds noTime;
    // With a bound of zero, elapsed >= 0 holds on the first pass of the copy loop, so WAIT_TIMEOUT
    // comes after the copy file was created; the destructor then deletes it.
    noTime.copyTimeout = 0;
    const struct
    {
        const char* label;
        std::string source;
        StagedPackage::Bounds bounds;
        uint32_t error;
    } rows[] = {
        {"larger than the largest package", sparse, StagedPackage::Bounds(), ERROR_FILE_TOO_LARGE},
        {"too large for the volume's free space", small, noRoom, ERROR_DISK_FULL},
        {"no time left for the copy", small, noTime, WAIT_TIMEOUT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string copyPath = scratch.Child("copy.msi");
        const ULONGLONG started = GetTickCount64();
        {
            const StagedPackage copy(row.source.c_str(), copyPath.c_str(), nullptr, row.bounds);
            EXPECT_FALSE(copy.IsValid());
            EXPECT_EQ(row.error, copy.Error());
            EXPECT_TRUE(StagedPackage::IsBoundError(copy.Error()));
            // Refused before a byte was written (the time bound after the copy was made).
            if (row.error != WAIT_TIMEOUT) {
                EXPECT_FALSE(Exists(copyPath));
            }
        }
        // Timing is printed for a reader of the log and asserted nowhere.
        printf("%s: refused in %llu ms\n", row.label,
               static_cast<unsigned long long>(GetTickCount64() - started));
        EXPECT_FALSE(Exists(copyPath));
    }
    // Within the bounds, the same file copies.
    const StagedPackage copy(small.c_str(), scratch.Child("copy.msi").c_str(), nullptr);
    EXPECT_TRUE(copy.IsValid()) << copy.Error();
}

namespace {

// OpenFunction is a bare function pointer with no context, so the test hands the events over
// through these globals.
Core::ManualResetEvent* releaseOpen = nullptr;
Core::ManualResetEvent* openEnded = nullptr;

// An open that waits until released, as one held up by another user's oplock, and fails.
HANDLE WINAPI OpenWhenReleased(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    // Waits far past the 200 ms bound, so BoundedOpen gives up while this call is still running.
    releaseOpen->WaitOne(120000);
    openEnded->Set();
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

TEST(StagedPackageTest, OpenOfTheSourceThatWaitsIsGivenUpAfterItsBound)
{
    Testing::ScratchFolder scratch("StagedPackageOpenWaits");
    const std::string source = scratch.Child("p.msi");
    Testing::WriteFileBytes(source, "package");
    Core::ManualResetEvent released(false);
    Core::ManualResetEvent ended(false);
    releaseOpen = &released;
    openEnded = &ended;
    StagedPackage::Bounds bounds;
    bounds.openTimeout = 200;
    bounds.open = OpenWhenReleased;
    const std::string copyPath = scratch.Child("copy.msi");
    const ULONGLONG started = GetTickCount64();
    {
        const StagedPackage copy(source.c_str(), copyPath.c_str(), nullptr, bounds);
        EXPECT_FALSE(copy.IsValid());
        EXPECT_EQ(static_cast<uint32_t>(WAIT_TIMEOUT), copy.Error());
    }
    // The 200 ms bound, BoundedOpen::CancelGrace and two seconds of slack.
    EXPECT_LE(GetTickCount64() - started, 200u + Tollbeck::Updater::BoundedOpen::CancelGrace + 2000u);
    EXPECT_FALSE(Exists(copyPath));
    // Letting the open return and waiting for it keeps its thread from touching the events once
    // they are destroyed.
    released.Set();
    EXPECT_TRUE(ended.WaitOne(30000));
}

TEST(StagedPackageTest, StoppingServiceEndsTheCopy)
{
    Testing::ScratchFolder scratch("StagedPackageStopped");
    const std::string source = scratch.Child("p.msi");
    Testing::WriteFileBytes(source, std::string(1024, 'x'));
    // Created set: Copy sees it on its first pass before any read, after the copy file exists.
    Core::ManualResetEvent quit(true);
    const std::string copyPath = scratch.Child("copy.msi");
    {
        const StagedPackage copy(source.c_str(), copyPath.c_str(), quit.Handle());
        EXPECT_FALSE(copy.IsValid());
        EXPECT_EQ(static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE), copy.Error());
    }
    EXPECT_FALSE(Exists(copyPath));
}

namespace {

// A source another process changes once its size was taken: opened with write sharing (ours
// shares none), and resized to changedSize before the first read.
std::string changedSource;
// -1: nothing to change; the first read resets it, so only one resize happens per construction.
LONGLONG changedSize = -1;

HANDLE WINAPI OpenSharingWrites(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                DWORD disposition, DWORD flags, HANDLE model)
{
    // Our sharing plus writing, so the writer that resizes the file can open it beside the source
    // handle.
    return CreateFileA(path, access, share | FILE_SHARE_WRITE, security, disposition, flags, model);
}

BOOL WINAPI ReadAfterTheSizeChanged(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read,
                                    LPOVERLAPPED overlapped)
{
    if (changedSize >= 0) {
        // The file's size is changed after GetFileSizeEx took it, before the read goes out.
        HANDLE writer = CreateFileA(changedSource.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
        FILE_END_OF_FILE_INFO end = {};
        end.EndOfFile.QuadPart = changedSize;
        EXPECT_TRUE(SetFileInformationByHandle(writer, FileEndOfFileInfo, &end, sizeof(end)))
            << GetLastError();
        CloseHandle(writer);
        changedSize = -1;
    }
    return ReadFile(file, buffer, count, read, overlapped);
}

}  // namespace

TEST(StagedPackageTest, SourceWhoseLengthChangesWhileItIsReadIsRefused)
{
    Testing::ScratchFolder scratch("StagedPackageChanged");
    const LONGLONG size = 200 * 1024 + 17;
    const struct
    {
        const char* label;
        LONGLONG changedTo;  // -1: unchanged
        uint32_t error;
    } rows[] = {
        {"unchanged", -1, 0},
        {"cut short", size / 2, ERROR_HANDLE_EOF},
        {"cut to nothing", 0, ERROR_HANDLE_EOF},
        {"grown", size + 100 * 1024, ERROR_FILE_TOO_LARGE},
    };
    StagedPackage::Bounds bounds;
    bounds.open = OpenSharingWrites;
    bounds.read = ReadAfterTheSizeChanged;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        changedSource = scratch.Child("p.msi");
        Testing::WriteFileBytes(changedSource, std::string(static_cast<size_t>(size), 'p'));
        changedSize = row.changedTo;
        const std::string copyPath = scratch.Child("copy.msi");
        {
            const StagedPackage copy(changedSource.c_str(), copyPath.c_str(), nullptr, bounds);
            // Only the unchanged row copies, with Error() 0.
            EXPECT_EQ(row.error == 0, copy.IsValid());
            EXPECT_EQ(row.error, copy.Error());
            if (row.error != 0) {
                EXPECT_TRUE(StagedPackage::IsBoundError(copy.Error()));
            }
        }
        // Every row created the copy, so the destructor removed it whether or not the copy failed.
        EXPECT_FALSE(Exists(copyPath));
    }
}
