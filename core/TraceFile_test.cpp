/*
 * Exercises TraceFile::Append on real files in scratch folders: bytes land after existing content,
 * nothing is written or created without a folder or without bytes, a swapped attribute table makes
 * the folder or the file look like a reparse point so the refusal is checked without real links,
 * and the caller's last error survives both success and failure.
 */
#include "core/TraceFile.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

namespace {

// The one path the table below reports as a reparse point (a junction or a link).
std::string linkPath;

// Returns the real attributes but adds the reparse-point flag for linkPath, compared ignoring
// case; a path that does not exist yet still gets the flag, so the trace file not yet created can
// pose as a link.
DWORD WINAPI AttributesWithALink(LPCSTR path)
{
    DWORD attributes = GetFileAttributesA(path);
    if (_stricmp(path, linkPath.c_str()) == 0)
        return (attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_NORMAL : attributes) |
               FILE_ATTRIBUTE_REPARSE_POINT;
    return attributes;
}

const Core::TraceFile::FileApi LinkApi = {AttributesWithALink};

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

TEST(TraceFileTest, AppendsEachWriteToTheEnd)
{
    Testing::ScratchFolder folder("TraceFileAppends");
    const std::string path = folder.Child("trace.log");
    Testing::WriteFileBytes(path, "kept\r\n");
    Core::TraceFile trace(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_TRUE(trace.Append("one\r\n", 5));
    // The embedded zero shows that count bytes are written, not bytes up to a terminator: 6 + 5 +
    // 5 = 16 bytes in all.
    EXPECT_TRUE(trace.Append(std::string("t\0o\r\n", 5).data(), 5));
    EXPECT_EQ(std::string("kept\r\none\r\nt\0o\r\n", 16), Testing::ReadFileBytes(path));
}

TEST(TraceFileTest, WritesNothingWithoutTheFolderOrWithoutBytes)
{
    Testing::ScratchFolder folder("TraceFileNothing");
    const std::string missing = folder.Child("log\\trace.log");
    Core::TraceFile absent(missing.c_str(), 0);
    EXPECT_FALSE(absent.Append("x", 1));
    EXPECT_FALSE(Exists(folder.Child("log")));

    const std::string path = folder.Child("trace.log");
    Core::TraceFile present(path.c_str(), 0);
    EXPECT_FALSE(present.Append("x", 0));
    EXPECT_FALSE(present.Append(nullptr, 3));
    EXPECT_FALSE(Exists(path));
}

TEST(TraceFileTest, NeverWritesThroughAReparsePoint)
{
    Testing::ScratchFolder folder("TraceFileReparse");
    const std::string logFolder = folder.Child("log");
    ASSERT_TRUE(CreateDirectoryA(logFolder.c_str(), nullptr));
    const std::string path = logFolder + "\\trace.log";
    struct Row
    {
        const char* label;
        std::string link;
    };
    const Row rows[] = {{"the folder is a junction", logFolder}, {"the file is a link", path}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Deleted before each row so that Exists below sees only what this row's Append might have
        // created.
        DeleteFileA(path.c_str());
        linkPath = row.link;
        Core::TraceFile trace(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE, &LinkApi);
        EXPECT_FALSE(trace.Append("x", 1));
        EXPECT_FALSE(Exists(path));
    }
    // The same table with no link in the way writes.
    linkPath = folder.Child("elsewhere");
    Core::TraceFile trace(path.c_str(), FILE_SHARE_READ | FILE_SHARE_WRITE, &LinkApi);
    EXPECT_TRUE(trace.Append("x", 1));
    EXPECT_EQ("x", Testing::ReadFileBytes(path));
}

TEST(TraceFileTest, KeepsTheCallersLastError)
{
    Testing::ScratchFolder folder("TraceFileLastError");
    const std::string paths[] = {folder.Child("trace.log"), folder.Child("missing\\trace.log")};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Core::TraceFile trace(path.c_str(), 0);
        // The first path is writable and the second lacks its folder, so both the success and the
        // failure path must put 1234 back.
        SetLastError(1234);
        trace.Append("x", 1);
        EXPECT_EQ(1234u, GetLastError());
    }
}
