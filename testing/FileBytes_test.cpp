/*
 * Round-trip and missing-file tests for the byte helpers, each run in its own scratch folder.
 */
#include "testing/FileBytes.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/ScratchFolder.h"

namespace {

using Testing::ReadFileBytes;
using Testing::WriteFileBytes;

TEST(FileBytesTest, ReadGivesBackWhatWasWrittenNulsIncluded)
{
    Testing::ScratchFolder folder("FileBytesRoundTrip");
    std::string path = folder.Child("data.bin");
    // The length 6 is passed so the embedded NUL and the bytes after it are kept.
    const std::string bytes("a\0b\r\n\xff", 6);
    WriteFileBytes(path, bytes);
    EXPECT_EQ(bytes, ReadFileBytes(path));
    WriteFileBytes(path, "x");
    EXPECT_EQ("x", ReadFileBytes(path)) << "a second write replaces the content";
}

TEST(FileBytesTest, MissingFileReadsAsEmpty)
{
    Testing::ScratchFolder folder("FileBytesMissing");
    EXPECT_EQ("", ReadFileBytes(folder.Child("missing.bin")));
}

}  // namespace
