/*
 * Checks the path helpers against tables of inputs and expected results, naming each row with
 * SCOPED_TRACE so a failure shows which row it was. The tables pin down edge cases: Combine treats
 * a forward slash as no separator, GetExtension counts a dot in a folder name, and NamesDevice
 * finds a device name in any part of a path. The temp-folder test redirects TMP and restores it
 * before its last check.
 */
#include "core/Path.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"

namespace {

using Core::Path;
using Core::String;
using Testing::CoreStringText;

TEST(PathTest, CombineTable)
{
    struct Row
    {
        const char* label;
        const char* first;
        const char* second;
        const char* combined;
    };
    // Each row holds a label, the two parts and the joined result. 'a\\' with '\b' keeps both of
    // first's backslashes because only the one at the join is merged.
    static const Row rows[] = {
        {"neither has the separator", "C:\\Logs", "Service.log", "C:\\Logs\\Service.log"},
        {"both have it", "C:\\Logs\\", "\\Service.log", "C:\\Logs\\Service.log"},
        {"only the second has it", "C:\\Logs", "\\Service.log", "C:\\Logs\\Service.log"},
        {"only the first has it", "C:\\Logs\\", "Service.log", "C:\\Logs\\Service.log"},
        {"a drive in the second", "C:\\Logs", "D:\\x.txt", "D:\\x.txt"},
        {"a colon anywhere in the second", "C:\\Logs", "http://host/x", "http://host/x"},
        {"a UNC second", "C:\\Logs", "\\\\server\\share", "\\\\server\\share"},
        {"empty first", "", "x", "x"},
        {"empty second", "dir", "", "dir"},
        {"forward slash is no separator", "a/", "b", "a/\\b"},
        {"only one backslash is merged", "a\\\\", "\\b", "a\\\\b"},
        {"dots stay", "C:\\a", "..\\b", "C:\\a\\..\\b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.combined, CoreStringText(Path::Combine(String(row.first), String(row.second))));
    }
}

TEST(PathTest, FileNamePartsTable)
{
    struct Row
    {
        const char* label;
        const char* path;
        const char* directory;
        const char* extension;
        const char* fileName;
    };
    // The columns are what GetDirectoryName, GetExtension and GetFileName return for the same
    // path. With no backslash the directory is the whole path, as the URL row shows.
    static const Row rows[] = {
        {"plain file path", "C:\\dir\\file.txt", "C:\\dir", ".txt", "file.txt"},
        {"dot in a folder name", "C:\\a.b\\file", "C:\\a.b", ".b\\file", "file"},
        {"no dot at all", "C:\\dir\\file", "C:\\dir", "", "file"},
        {"trailing backslash", "C:\\dir\\", "C:\\dir", "", ""},
        {"URL path", "/dl/setup.msi", "/dl/setup.msi", ".msi", "setup.msi"},
        {"mixed separators", "a/b\\c", "a/b", "", "c"},
        {"bare name", "file.txt", "file.txt", ".txt", "file.txt"},
        {"two extensions", "C:\\x\\archive.tar.gz", "C:\\x", ".gz", "archive.tar.gz"},
        {"empty path", "", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        String path(row.path);
        EXPECT_EQ(row.directory, CoreStringText(Path::GetDirectoryName(path)));
        EXPECT_EQ(row.extension, CoreStringText(Path::GetExtension(path)));
        EXPECT_EQ(row.fileName, CoreStringText(Path::GetFileName(path)));
    }
}

TEST(PathTest, GetTempPathFollowsTmp)
{
    char saved[MAX_PATH + 1] = {};
    // Saves TMP so it can be put back; a length of 0 means it was not set.
    DWORD savedLength = GetEnvironmentVariableA("TMP", saved, sizeof saved);

    char system[MAX_PATH + 1] = {};
    // The system's own answer is the expected text while the environment is unchanged.
    ASSERT_GT(GetTempPathA(sizeof system, system), 0u) << "GetTempPathA " << GetLastError();
    EXPECT_EQ(system, CoreStringText(Path::GetTempPath()));

    // GetTempPathA looks at TMP first, so the redirection must show up in the result with a
    // trailing backslash added.
    ASSERT_TRUE(SetEnvironmentVariableA("TMP", "C:\\windows"));
    std::string redirected = CoreStringText(Path::GetTempPath());
    // TMP is restored before the check, so a failure still leaves the environment as it was found;
    // a TMP that was unset is removed again.
    if (savedLength > 0)
        SetEnvironmentVariableA("TMP", saved);
    else
        SetEnvironmentVariableA("TMP", nullptr);
    // _stricmp ignores letter case when comparing the two strings.
    EXPECT_EQ(0, _stricmp("C:\\windows\\", redirected.c_str())) << redirected;
}

TEST(PathTest, DeviceNamesInAnyPartAndAnySpelling)
{
    // 'lpt9.msi.' and 'aux .msi' count as devices because the name ends at the first dot and loses
    // its trailing blanks. ' CON.msi' keeps its leading blank, so it is not a device.
    static const struct
    {
        const char* path;
        bool device;
    } rows[] = {
        {"COM1.msi", true},
        {"nul.msi", true},
        {"CON", true},
        {"lpt9.msi.", true},
        {"aux .msi", true},
        {"Prn", true},
        {"CONIN$", true},
        {"conout$.txt", true},
        {"NUL:stream", true},
        {"COM\xB9.msi", true},
        {"C:\\x\\COM1\\p.msi", true},
        {"C:\\windows\\COM1.msi", true},
        {"C:/x/aux/p.msi", true},
        {"C:\\x/Con.msi", true},
        {"COM10.msi", false},
        {"COM0.msi", false},
        {"LPT.msi", false},
        {"CONSOLE.msi", false},
        {"NULL.msi", false},
        {" CON.msi", false},
        {"xCOM1.msi", false},
        {"C:\\Program Files\\p.msi", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(row.device, Path::NamesDevice(row.path));
    }
    EXPECT_TRUE(Path::IsDeviceName("com3"));
    // IsDeviceName sees the whole text as one part, so a folder in front makes it false where
    // NamesDevice would return true.
    EXPECT_FALSE(Path::IsDeviceName("C:\\COM1"));
}

}  // namespace
