/*
 * Exercises StreamWriter on scratch files: creating and appending across writers, refusing a
 * second writer while one holds the file, null and empty writes, and the `const char*` thrown for
 * a path that cannot be opened. File content is read back with ReadFileBytes only after the
 * writers are closed or gone.
 */
#include "core/StreamWriter.h"

#include "core/win32/Windows.h"

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"
#include "testing/ScratchFolder.h"

namespace {

using Core::StreamWriter;

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Binary mode, so "\r\n" would come back unchanged.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(StreamWriterTest, CreatesAndAppends)
{
    Testing::ScratchFolder folder("StreamWriterAppends");
    std::string path = folder.Child("log.txt");
    {
        StreamWriter writer(Core::String(path.c_str()));
        EXPECT_EQ("\r\n", Testing::CoreStringText(writer.NewLine));
        EXPECT_TRUE(writer.Write("first"));
        EXPECT_TRUE(writer.Close());
        EXPECT_FALSE(writer.Close()) << "the stream is gone";
        EXPECT_FALSE(writer.Write("late"));
    }
    {
        // A second writer on the same path starts at the end, so " second" follows "first".
        StreamWriter writer(Core::String(path.c_str()));
        EXPECT_TRUE(writer.Write(" second", 7));
    }
    EXPECT_EQ("first second", ReadFileBytes(path)) << "NewLine is never written";
}

TEST(StreamWriterTest, SecondWriterFailsUntilTheFirstCloses)
{
    Testing::ScratchFolder folder("StreamWriterTwo");
    std::string path = folder.Child("log.txt");
    std::unique_ptr<StreamWriter> first(new StreamWriter(Core::String(path.c_str())));
    ASSERT_TRUE(first->Write("one;"));

    bool refused = false;
    try {
        // Throws while first still holds the file, because writers share it for reading only.
        StreamWriter second(Core::String(path.c_str()));
    } catch (const char* text) {
        refused = text != nullptr;
    }
    EXPECT_TRUE(refused);

    ASSERT_TRUE(first->Close());
    // Opens once first is closed and appends after "one;".
    StreamWriter third(Core::String(path.c_str()));
    EXPECT_TRUE(third.Write("two;"));
    third.Close();
    EXPECT_EQ("one;two;", ReadFileBytes(path));
}

TEST(StreamWriterTest, NullAndEmptyWrites)
{
    Testing::ScratchFolder folder("StreamWriterNull");
    std::string path = folder.Child("log.txt");
    StreamWriter writer(Core::String(path.c_str()));
    EXPECT_FALSE(writer.Write(nullptr));
    EXPECT_FALSE(writer.Write(nullptr, 3));
    // Empty text and a zero count both answer true and add nothing.
    EXPECT_TRUE(writer.Write(""));
    EXPECT_TRUE(writer.Write("abc", 0));
    writer.Close();
    EXPECT_EQ("", ReadFileBytes(path));
}

TEST(StreamWriterTest, UnopenablePathThrows)
{
    Testing::ScratchFolder folder("StreamWriterBadPath");
    bool caught = false;
    try {
        // The missing folders in the path make the open fail.
        StreamWriter writer(Core::String(folder.Child("no\\such\\folder\\log.txt").c_str()));
    } catch (const char* text) {
        caught = text != nullptr;
    }
    EXPECT_TRUE(caught);
}

}  // namespace
