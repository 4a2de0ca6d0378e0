/*
 * Checks StreamReader against a MemoryStream, a file path and TrickleStream, a stream with no
 * length that returns short reads and can be made to fail. ReadBlock hands out nine-byte blocks
 * that replace the caller's String, Read takes single bytes, and ReadToEnd gathers what remains
 * from the reader's current position. A reader built on a path opens and holds its file, and lets
 * the open failure through as a `const char*`.
 */
#include "core/StreamReader.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/MemoryStream.h"
#include "core/NotSupportedException.h"
#include "core/String.h"
#include "testing/CoreStringText.h"
#include "testing/ScratchFolder.h"

namespace {

using Core::MemoryStream;
using Core::StreamReader;
using Testing::CoreStringText;

// A forward-only stream that hands out its content a few bytes per read, knows no
// length and cannot seek, like an HTTP response read in chunks. It can also be told to
// fail after some reads.
class TrickleStream : public Core::Stream
{
public:
    // piece caps the size of each Read; content is held as a copy, so the stream does not depend
    // on the caller's string.
    TrickleStream(const std::string& content, int32_t piece) : content(content), piece(piece) {}

    bool CanRead() const override { return true; }
    bool CanWrite() const override { return false; }
    bool CanSeek() const override { return false; }
    bool Close() override { return true; }
    bool Flush() override { return true; }
    int32_t Length() const override { throw Core::NotSupportedException(Core::String("Not supported")); }
    int32_t Position() const override { throw Core::NotSupportedException(Core::String("Not supported")); }
    int32_t Write(const void*, int32_t) override { return -1; }
    // Each Read hands out the least of piece, count and the bytes left, and returns 0 at the end.
    // With "abcdefghij", piece 4 and a large count, the reads give 4, 4, 2 and then 0 bytes.
    int32_t Read(void* buffer, int32_t count) override
    {
        // Once reads reaches failAfter, every further Read answers -1; a failAfter of -1 turns
        // this off.
        if (failAfter >= 0 && reads >= failAfter)
            return -1;
        ++reads;
        int32_t n = static_cast<int32_t>(content.size()) - offset;
        if (n > piece)
            n = piece;
        if (n > count)
            n = count;
        std::memcpy(buffer, content.data() + offset, static_cast<size_t>(n));
        offset += n;
        return n;
    }
    bool ReadByte(uint8_t& value) override
    {
        if (offset >= static_cast<int32_t>(content.size()))
            return false;
        value = static_cast<uint8_t>(content[offset++]);
        return true;
    }
    bool Seek(int32_t, int32_t) override { throw Core::NotSupportedException(Core::String("Not supported")); }
    bool SetLength(int32_t) override { return false; }

    // Public so a test can set the failure point after construction; reads counts each Read call
    // that returned 0 or more.
    int failAfter = -1;
    int reads = 0;

private:
    std::string content;
    int32_t piece;
    int32_t offset = 0;
};

TEST(StreamReaderTest, ReadBlockHandsOutNineBytesAtATime)
{
    MemoryStream stream;
    ASSERT_EQ(20, stream.Write("abcdefghijklmnopqrst", 20));
    StreamReader reader(&stream);
    EXPECT_EQ(&stream, reader.BaseStream());
    // Starts non-empty to show that ReadBlock replaces the text instead of appending to it.
    Core::String block("previous");
    ASSERT_TRUE(reader.ReadBlock(block));
    EXPECT_EQ("abcdefghi", CoreStringText(block));
    ASSERT_TRUE(reader.ReadBlock(block));
    EXPECT_EQ("jklmnopqr", CoreStringText(block));
    ASSERT_TRUE(reader.ReadBlock(block));
    EXPECT_EQ("st", CoreStringText(block));
    // Past the end the answer is false and the block is emptied too.
    EXPECT_FALSE(reader.ReadBlock(block));
    EXPECT_EQ(0, block.Length());
}

TEST(StreamReaderTest, ReaderStartsAtPositionZero)
{
    MemoryStream stream;
    ASSERT_EQ(3, stream.Write("xyz", 3));
    // The write leaves the stream at its end, yet the reader's first byte is the first one
    // written.
    EXPECT_EQ(3, stream.Position());
    StreamReader reader(&stream);
    uint8_t byte = 0;
    ASSERT_TRUE(reader.Read(byte));
    EXPECT_EQ('x', byte);
}

TEST(StreamReaderTest, EmptyStreamFailsQuietly)
{
    MemoryStream stream;
    StreamReader reader(&stream);
    uint8_t byte = 0;
    EXPECT_FALSE(reader.Read(byte));
    Core::String text;
    EXPECT_FALSE(reader.ReadBlock(text));
}

TEST(StreamReaderTest, ReaderWithoutAStreamAnswersFalse)
{
    // The cast selects the Stream* constructor over the one taking a path String.
    StreamReader reader(static_cast<Core::Stream*>(nullptr));
    uint8_t byte;
    Core::String text;
    EXPECT_FALSE(reader.Read(byte));
    EXPECT_FALSE(reader.ReadBlock(text));
    EXPECT_FALSE(reader.ReadToEnd(text));
}

TEST(StreamReaderTest, ReadToEndGivesTheExactContent)
{
    MemoryStream stream;
    // 10000 bytes cycling through a..z, far more than one nine-byte block.
    std::string content(10000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(10000, stream.Write(content.data(), 10000));
    StreamReader reader(&stream);
    Core::String text("old text that must go");
    ASSERT_TRUE(reader.ReadToEnd(text));
    EXPECT_EQ(content, CoreStringText(text));
}

TEST(StreamReaderTest, ReadToEndFromTheCurrentPosition)
{
    MemoryStream stream;
    ASSERT_EQ(6, stream.Write("header", 6));
    StreamReader reader(&stream);
    uint8_t byte;
    // The two bytes consumed here leave "ader" for ReadToEnd, which does not rewind.
    ASSERT_TRUE(reader.Read(byte));
    ASSERT_TRUE(reader.Read(byte));
    Core::String text;
    ASSERT_TRUE(reader.ReadToEnd(text));
    EXPECT_EQ("ader", CoreStringText(text));
}

TEST(StreamReaderTest, ReadToEndCollectsShortReadsWhole)
{
    std::string content = "HTTP bodies often arrive a few bytes at a time, and all of them count.";
    // At most seven bytes come back per read, so ReadToEnd must loop until a read returns 0; the
    // length check catches lost or doubled pieces.
    TrickleStream stream(content, 7);
    StreamReader reader(&stream);
    Core::String text;
    ASSERT_TRUE(reader.ReadToEnd(text));
    EXPECT_EQ(content, CoreStringText(text));
    EXPECT_EQ(content.size(), static_cast<size_t>(text.Length()));
}

TEST(StreamReaderTest, ReadToEndReportsAFailedRead)
{
    TrickleStream stream("abcdefghij", 4);
    // One read succeeds with "abcd" and the second returns -1: ReadToEnd answers false yet keeps
    // what it had gathered.
    stream.failAfter = 1;
    StreamReader reader(&stream);
    Core::String text;
    EXPECT_FALSE(reader.ReadToEnd(text));
    EXPECT_EQ("abcd", CoreStringText(text));
}

TEST(StreamReaderTest, PathReaderOwnsItsFile)
{
    Testing::ScratchFolder folder("StreamReaderPath");
    std::string path = folder.Child("text.txt");
    {
        // The inner scope closes the ofstream before the reader opens the file.
        std::ofstream out(path, std::ios::binary);
        out << "line one\r\nline two";
    }
    {
        StreamReader reader(Core::String(path.c_str()));
        ASSERT_NE(nullptr, reader.BaseStream());
        Core::String text;
        ASSERT_TRUE(reader.ReadToEnd(text));
        EXPECT_EQ("line one\r\nline two", CoreStringText(text));
        // Shared for reading only while the reader holds it.
        EXPECT_FALSE(DeleteFileA(path.c_str()));
    }
    // Deleting succeeds only after the reader has left scope, so its destructor released the file.
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "the reader closed its file";
}

TEST(StreamReaderTest, PathReaderLetsTheOpenFailureThrough)
{
    Testing::ScratchFolder folder("StreamReaderMissing");
    bool caught = false;
    try {
        // The constructor throws; the catch checks that the thrown text is non-null.
        StreamReader reader(Core::String(folder.Child("missing.txt").c_str()));
    } catch (const char* text) {
        caught = text != nullptr;
    }
    EXPECT_TRUE(caught);
}

}  // namespace
