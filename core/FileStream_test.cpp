/*
 * Checks FileStream against real files made in a per-test scratch folder: how the constructor
 * reports a failed open, how the access bits gate reads and writes, what negative counts and a
 * closed stream answer, seeking from each origin, truncation, the 32-bit view of a file above 4
 * GiB, and what a second opener gets under each share mode. Each test builds its file with the
 * testing helpers, drives one stream, and then reads the bytes back with ReadFileBytes. The
 * assertions therefore see what ended up on disk, not only what the stream reported.
 */
#include "core/FileStream.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/String.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

namespace {

using Core::FileStream;
using Core::Stream;
using Testing::ReadFileBytes;
using Testing::ScratchFolder;
using Testing::WriteFileBytes;

// Gives the system's message text for an error code, so the text a FileStream throws can be
// compared with it; the zeroed 261-byte buffer with a limit of 260 keeps the result terminated
// even when a message fills the limit.
std::string SystemText(DWORD code)
{
    char text[261] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, 260, nullptr);
    return text;
}

TEST(FileStreamTest, MissingFileThrowsTheSystemText)
{
    ScratchFolder folder("FileStreamMissing");
    std::string missing = folder.Child("missing.bin");
    std::string thrown;
    bool caught = false;
    // The stream is never built, so only the 'caught' flag proves the constructor threw the const
    // char* the header describes.
    try {
        FileStream stream(Core::String(missing.c_str()), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    } catch (const char* text) {
        caught = true;
        ASSERT_NE(nullptr, text);
        // The text is copied while the handler runs, because the header only promises it stays
        // readable until then.
        thrown = text;
    }
    ASSERT_TRUE(caught);
    EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND), thrown);
    EXPECT_FALSE(thrown.empty());
}

TEST(FileStreamTest, ReadOnlyStreamRefusesWrites)
{
    ScratchFolder folder("FileStreamReadOnly");
    std::string path = folder.Child("data.bin");
    WriteFileBytes(path, "abc");
    FileStream stream(Core::String(path.c_str()), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    EXPECT_TRUE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_TRUE(stream.CanSeek());
    // Write on a stream without GENERIC_WRITE answers 0, not -1; -1 is kept for a closed stream or
    // a negative count.
    EXPECT_EQ(0, stream.Write("xyz", 3));
    EXPECT_EQ(3, stream.Length());

    uint8_t byte = 0;
    ASSERT_TRUE(stream.ReadByte(byte));
    EXPECT_EQ('a', byte);
    // After seeking to the end, ReadByte's false is the end-of-file case, not a failure.
    ASSERT_TRUE(stream.Seek(0, Stream::SeekEnd));
    EXPECT_FALSE(stream.ReadByte(byte)) << "at the end of the file";
    // The refused write left the file as it was.
    EXPECT_EQ("abc", ReadFileBytes(path));
}

TEST(FileStreamTest, WriteOnlyStreamRefusesReads)
{
    ScratchFolder folder("FileStreamWriteOnly");
    std::string path = folder.Child("data.bin");
    FileStream stream(Core::String(path.c_str()), GENERIC_WRITE, CREATE_ALWAYS, 0);
    EXPECT_FALSE(stream.CanRead());
    EXPECT_TRUE(stream.CanWrite());
    char buffer[4];
    // Read answers -1 when GENERIC_READ is missing, unlike Write's 0 in the opposite case.
    EXPECT_EQ(-1, stream.Read(buffer, 4));
    uint8_t byte;
    EXPECT_FALSE(stream.ReadByte(byte));
    EXPECT_EQ(4, stream.Write("data", 4));
    EXPECT_TRUE(stream.Flush());
    // The stream was opened with share mode 0, so it is closed before the file is read back.
    stream.Close();
    EXPECT_EQ("data", ReadFileBytes(path));
}

TEST(FileStreamTest, NegativeCountsAnswerMinusOne)
{
    ScratchFolder folder("FileStreamNegative");
    std::string path = folder.Child("data.bin");
    WriteFileBytes(path, "0123456789");
    FileStream stream(Core::String(path.c_str()), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
    char buffer[16];
    // Filling the buffer with a marker lets the test see that a refused read copied nothing into
    // it.
    std::memset(buffer, 0x11, sizeof buffer);
    EXPECT_EQ(-1, stream.Read(buffer, -1));
    EXPECT_EQ(-1, stream.Write(buffer, -1));
    EXPECT_EQ(0x11, buffer[0]) << "nothing was read into the buffer";
    // Neither refusal moved the position or changed the size.
    EXPECT_EQ(0, stream.Position());
    EXPECT_EQ(10, stream.Length());
}

TEST(FileStreamTest, SeekPositionAndReadTable)
{
    ScratchFolder folder("FileStreamSeek");
    std::string path = folder.Child("data.bin");
    WriteFileBytes(path, "0123456789");
    FileStream stream(Core::String(path.c_str()), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    struct Row
    {
        const char* label;
        int32_t offset;
        int32_t origin;
        bool accepted;
        int32_t position;
    };
    // The rows run in order on one stream, so each position follows from the one before. 4; then
    // 4+2=6; then 10-3=7; then the end, 10; then 5, from the start; then 5+1=6, since origin 7
    // counts as SeekCurrent; and -20 from the start is refused and leaves 6.
    static const Row rows[] = {
        {"from the start", 4, Stream::SeekBegin, true, 4},
        {"from the current position", 2, Stream::SeekCurrent, true, 6},
        {"back from the end", -3, Stream::SeekEnd, true, 7},
        {"the end itself", 0, Stream::SeekEnd, true, 10},
        {"past the end", 5, Stream::SeekBegin, true, 5},
        {"unknown origin counts as current", 1, 7, true, 6},
        {"before the start", -20, Stream::SeekBegin, false, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.accepted, stream.Seek(row.offset, row.origin));
        EXPECT_EQ(row.position, stream.Position());
    }
    // From 8 in a 10-byte file, a read of 8 yields the two bytes left, and the next read yields 0
    // at the end.
    ASSERT_TRUE(stream.SetPosition(8));
    char buffer[8] = {};
    EXPECT_EQ(2, stream.Read(buffer, 8));
    EXPECT_EQ(0, std::memcmp("89", buffer, 2));
    EXPECT_EQ(0, stream.Read(buffer, 8));
}

TEST(FileStreamTest, SetLengthTruncatesAndLeavesThePositionThere)
{
    ScratchFolder folder("FileStreamSetLength");
    std::string path = folder.Child("data.bin");
    WriteFileBytes(path, "0123456789");
    {
        FileStream stream(Core::String(path.c_str()), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
        ASSERT_TRUE(stream.SetLength(4));
        EXPECT_EQ(4, stream.Length());
        // SetLength seeks to the new length before setting the end, so the position is left at 4.
        EXPECT_EQ(4, stream.Position());
        EXPECT_FALSE(stream.SetLength(-1));
    }
    EXPECT_EQ("0123", ReadFileBytes(path));
}

TEST(FileStreamTest, FileAbove4GiBReportsTheLow32Bits)
{
    ScratchFolder folder("FileStreamHuge");
    std::string path = folder.Child("huge.bin");
    // 0x100000010 is 4 GiB plus 16 bytes, so its low 32 bits are 0x10.
    const int64_t size = 0x100000010LL;
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    LARGE_INTEGER end;
    end.QuadPart = size;
    // The size is set by moving the pointer and setting the end there, with no bytes written;
    // where the file system cannot hold the file, the test is skipped.
    bool extended = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    if (!extended)
        GTEST_SKIP() << "this file system cannot hold the file";

    FileStream stream(Core::String(path.c_str()), GENERIC_READ, OPEN_EXISTING, 0);
    EXPECT_EQ(size, stream.FullLength());
    EXPECT_EQ(0x10, stream.Length());
    // Eight back from the 64-bit end is 0x100000008, which Position reports by its low 32 bits as
    // 8.
    ASSERT_TRUE(stream.Seek(-8, Stream::SeekEnd));
    EXPECT_EQ(0x08, stream.Position());
}

TEST(FileStreamTest, ClosedStreamAnswersMinusOneAndFalse)
{
    ScratchFolder folder("FileStreamClosed");
    std::string path = folder.Child("data.bin");
    WriteFileBytes(path, "abc");
    FileStream stream(Core::String(path.c_str()), GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0);
    EXPECT_TRUE(stream.Close());
    // A second Close still answers true, since Close always does.
    EXPECT_TRUE(stream.Close()) << "closing twice is harmless";
    char buffer[4];
    uint8_t byte;
    EXPECT_EQ(-1, stream.Length());
    EXPECT_EQ(-1, stream.Position());
    EXPECT_EQ(-1, stream.FullLength());
    EXPECT_EQ(-1, stream.Write("x", 1));
    EXPECT_EQ(-1, stream.Read(buffer, 1));
    EXPECT_FALSE(stream.ReadByte(byte));
    EXPECT_FALSE(stream.Seek(0, Stream::SeekBegin));
    EXPECT_FALSE(stream.SetLength(0));
    EXPECT_FALSE(stream.Flush());
    // The file is free again: it can be deleted.
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "DeleteFileA " << GetLastError();
}

TEST(FileStreamTest, SharingIsWhatTheOpenerAllowed)
{
    ScratchFolder folder("FileStreamSharing");
    std::string path = folder.Child("data.bin");
    WriteFileBytes(path, "abc");
    FileStream reader(Core::String(path.c_str()), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    // A second reader that also shares reading opens next to the first.
    EXPECT_NO_THROW(FileStream(Core::String(path.c_str()), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
    std::string thrown;
    try {
        // The existing reader allowed only FILE_SHARE_READ, so a writer is refused and the thrown
        // text is the system's sharing-violation message.
        FileStream writer(Core::String(path.c_str()), GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ);
    } catch (const char* text) {
        thrown = text;
    }
    EXPECT_EQ(SystemText(ERROR_SHARING_VIOLATION), thrown);
}

}  // namespace
