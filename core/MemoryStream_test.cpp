/*
 * Tests MemoryStream through its public calls: an empty stream, a write-seek-read-truncate-close
 * sequence, and tables of Seek and SetLength cases checked for acceptance and the resulting
 * position. It also checks that the buffer grows to exactly the content written, and the read-only
 * view over a caller's array. Capacity and GetBuffer let the tests see the exact allocation and
 * the zero byte kept after it.
 */
#include "core/MemoryStream.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

using Core::MemoryStream;
using Core::Stream;

TEST(MemoryStreamTest, NewStreamIsEmptyAndCapable)
{
    MemoryStream stream;
    EXPECT_TRUE(stream.CanRead());
    EXPECT_TRUE(stream.CanWrite());
    EXPECT_TRUE(stream.CanSeek());
    EXPECT_EQ(0, stream.Length());
    EXPECT_EQ(0, stream.Position());
    EXPECT_EQ(nullptr, stream.GetBuffer());
    uint8_t byte = 0;
    EXPECT_FALSE(stream.ReadByte(byte));
    char buffer[4];
    // Read answers -1 here only because there is no buffer at all; once content exists, reading at
    // the end answers 0, as the next test shows.
    EXPECT_EQ(-1, stream.Read(buffer, 4)) << "no buffer yet";
    EXPECT_FALSE(stream.Seek(0, Stream::SeekBegin)) << "nothing to seek in";
}

TEST(MemoryStreamTest, WriteSeekReadScenario)
{
    MemoryStream stream;
    ASSERT_EQ(5, stream.Write("hello", 5));
    // The first write into an empty stream allocates exactly 5 bytes, so capacity equals length.
    EXPECT_EQ(5, stream.Capacity());
    EXPECT_EQ(5, stream.Length());
    EXPECT_EQ(5, stream.Position());

    ASSERT_TRUE(stream.Seek(0, Stream::SeekBegin));
    char buffer[10] = {};
    EXPECT_EQ(5, stream.Read(buffer, 10));
    EXPECT_EQ(0, std::memcmp("hello", buffer, 5));
    EXPECT_EQ(0, stream.Read(buffer, 10)) << "at the end";

    EXPECT_FALSE(stream.Seek(stream.Length(), Stream::SeekBegin)) << "the end itself is refused";
    ASSERT_TRUE(stream.Seek(-1, Stream::SeekEnd));
    uint8_t last = 0;
    ASSERT_TRUE(stream.ReadByte(last));
    EXPECT_EQ('o', last);

    // Seek to -1 from the end gave 4 and ReadByte moved to 5, past the new capacity 3, so length
    // and position are both cut to 3.
    ASSERT_TRUE(stream.SetLength(3));
    EXPECT_EQ(3, stream.Length());
    EXPECT_EQ(3, stream.Position());
    EXPECT_EQ(3, stream.Capacity());
    EXPECT_EQ(0, stream.GetBuffer()[3]) << "the byte after the capacity is zero";

    ASSERT_TRUE(stream.Close());
    EXPECT_EQ(0, stream.Length());
    EXPECT_EQ(0, stream.Position());
    EXPECT_EQ(-1, stream.Write("x", 1));
    EXPECT_EQ(-1, stream.Read(buffer, 1));
    EXPECT_FALSE(stream.Flush());
    EXPECT_FALSE(stream.CanRead());
}

// Each row starts from position 5 in the 10-byte content. "current overflowing" adds INT32_MAX in
// 64 bits, giving 2147483652, past the content and refused. "end 0" lands on 10, the end itself,
// and is refused too. Every refused row must leave the position at 5.
TEST(MemoryStreamTest, SeekTable)
{
    MemoryStream stream;
    ASSERT_EQ(10, stream.Write("0123456789", 10));
    struct Row
    {
        const char* label;
        int32_t start;
        int32_t offset;
        int32_t origin;
        bool accepted;
        int32_t position;
    };
    static const Row rows[] = {
        {"begin 0", 5, 0, Stream::SeekBegin, true, 0},
        {"begin last", 5, 9, Stream::SeekBegin, true, 9},
        {"begin at the end", 5, 10, Stream::SeekBegin, false, 5},
        {"begin negative", 5, -1, Stream::SeekBegin, false, 5},
        {"current forward", 5, 3, Stream::SeekCurrent, true, 8},
        {"current back", 5, -5, Stream::SeekCurrent, true, 0},
        {"current before the start", 5, -6, Stream::SeekCurrent, false, 5},
        {"current overflowing", 5, INT32_MAX, Stream::SeekCurrent, false, 5},
        {"end -1", 5, -1, Stream::SeekEnd, true, 9},
        {"end 0", 5, 0, Stream::SeekEnd, false, 5},
        {"unknown origin", 5, 0, 3, false, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_TRUE(stream.Seek(row.start, Stream::SeekBegin));
        EXPECT_EQ(row.accepted, stream.Seek(row.offset, row.origin));
        EXPECT_EQ(row.position, stream.Position());
    }
}

TEST(MemoryStreamTest, ReadNeverOverflowsPositionPlusCount)
{
    MemoryStream stream;
    ASSERT_EQ(4, stream.Write("abcd", 4));
    ASSERT_TRUE(stream.Seek(2, Stream::SeekBegin));
    char buffer[8] = {};
    // position + INT32_MAX passes INT32_MAX: only the two remaining bytes may come.
    EXPECT_EQ(2, stream.Read(buffer, INT32_MAX));
    EXPECT_EQ(0, std::memcmp("cd", buffer, 2));
    EXPECT_EQ(4, stream.Position());
    EXPECT_EQ(-1, stream.Read(buffer, -1));
}

TEST(MemoryStreamTest, WritesGrowToTheExactSize)
{
    MemoryStream stream;
    ASSERT_EQ(3, stream.Write("abc", 3));
    ASSERT_EQ(4, stream.Write("defg", 4));
    // The second write passes capacity 3, so the block grows to exactly 3 + 4 = 7.
    EXPECT_EQ(7, stream.Capacity());
    EXPECT_EQ(7, stream.Length());
    // Overwriting inside the content keeps the length.
    ASSERT_TRUE(stream.Seek(1, Stream::SeekBegin));
    ASSERT_EQ(2, stream.Write("XY", 2));
    EXPECT_EQ(7, stream.Length());
    EXPECT_EQ(3, stream.Position());
    EXPECT_EQ(0, std::memcmp("aXYdefg", stream.GetBuffer(), 7));
    // Index 7 is the extra byte of the capacity + 1 block, zeroed by the growing reallocation.
    EXPECT_EQ(0, stream.GetBuffer()[7]);
    EXPECT_EQ(-1, stream.Write("x", -1));
    EXPECT_EQ(0, stream.Write("x", 0));
}

TEST(MemoryStreamTest, CapacityConstructorGivesAnEmptyStreamWithRoom)
{
    MemoryStream stream(16);
    EXPECT_EQ(16, stream.Capacity());
    EXPECT_EQ(0, stream.Length());
    EXPECT_EQ(0, stream.Position());
    ASSERT_EQ(5, stream.Write("12345", 5));
    EXPECT_EQ(16, stream.Capacity()) << "no reallocation within the capacity";
    EXPECT_EQ(5, stream.Length());
}

// Each row starts from a fresh stream holding 10 bytes, with capacity 10 and position 10. The
// shrink row cuts all three to 4, and the memcmp checks that what remains is still the original
// prefix.
TEST(MemoryStreamTest, SetLengthTable)
{
    struct Row
    {
        const char* label;
        int32_t newCapacity;
        bool accepted;
        int32_t capacity;
        int32_t length;
        int32_t position;
    };
    static const Row rows[] = {
        {"grow keeps content", 20, true, 20, 10, 10},
        {"same capacity changes nothing", 10, true, 10, 10, 10},
        {"shrink cuts content and position", 4, true, 4, 4, 4},
        {"zero frees", 0, true, 0, 0, 0},
        {"negative refused", -1, false, 10, 10, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MemoryStream stream;
        ASSERT_EQ(10, stream.Write("0123456789", 10));
        EXPECT_EQ(row.accepted, stream.SetLength(row.newCapacity));
        EXPECT_EQ(row.capacity, stream.Capacity());
        EXPECT_EQ(row.length, stream.Length());
        EXPECT_EQ(row.position, stream.Position());
        if (row.length > 0) {
            EXPECT_EQ(0, std::memcmp("0123456789", stream.GetBuffer(), static_cast<size_t>(row.length)));
        }
    }
}

// The stream over a caller's buffer reads it in place and never writes, frees or moves it.
TEST(MemoryStreamTest, CallersBufferIsReadOnlyAndNeverReleased)
{
    // Bytes 0 to 3 and 12 to 15 guard the 8-byte view at offset 4; any write past the view would
    // show as a changed guard byte after the stream is gone.
    char guarded[16];
    std::memset(guarded, 0x5A, sizeof guarded);
    std::memcpy(guarded + 4, "payload!", 8);
    {
        MemoryStream stream(guarded + 4, 8);
        EXPECT_TRUE(stream.CanRead());
        EXPECT_FALSE(stream.CanWrite());
        EXPECT_TRUE(stream.CanSeek());
        EXPECT_EQ(8, stream.Length());
        EXPECT_EQ(0, stream.Position());

        // Every changing call is refused: Write because the view is not writable, SetLength and
        // Close because the buffer is borrowed.
        EXPECT_EQ(-1, stream.Write("XXXX", 4));
        EXPECT_FALSE(stream.SetLength(2));
        EXPECT_FALSE(stream.SetLength(0));
        EXPECT_FALSE(stream.SetLength(100));
        EXPECT_FALSE(stream.Close());
        EXPECT_EQ(8, stream.Length()) << "a refused Close leaves the view readable";

        char read[8] = {};
        ASSERT_TRUE(stream.Seek(0, Stream::SeekBegin));
        EXPECT_EQ(8, stream.Read(read, 8));
        EXPECT_EQ(0, std::memcmp("payload!", read, 8));
        EXPECT_EQ(reinterpret_cast<uint8_t*>(guarded + 4), stream.GetBuffer());
    }
    // Still ours and intact after the stream is gone, guard bytes included.
    EXPECT_EQ(0, std::memcmp("payload!", guarded + 4, 8));
    for (int i : {0, 1, 2, 3, 12, 13, 14, 15})
        EXPECT_EQ(0x5A, static_cast<unsigned char>(guarded[i])) << i;
}

// A null pointer or a negative length yields no buffer at all, so Length is 0 and ReadByte finds
// nothing.
TEST(MemoryStreamTest, CallersBufferOfNothingIsAnEmptyStream)
{
    MemoryStream fromNull(nullptr, 5);
    EXPECT_EQ(0, fromNull.Length());
    char buffer[4];
    MemoryStream negative(buffer, -3);
    EXPECT_EQ(0, negative.Length());
    uint8_t byte;
    EXPECT_FALSE(negative.ReadByte(byte));
}

}  // namespace
