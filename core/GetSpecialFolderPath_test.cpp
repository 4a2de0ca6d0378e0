/*
 * Compares GetSpecialFolderPath with a direct SHGetFolderPathA call for two folders, and checks
 * that numbers with no folder throw a heap ArgumentException. That exception is caught by pointer,
 * as itself or as Exception; its message carries the number, and the test deletes it.
 */
#include "core/GetSpecialFolderPath.h"

#include "core/win32/Windows.h"

#include <shlobj.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "core/ArgumentException.h"
#include "testing/CoreStringText.h"

namespace {

using Testing::CoreStringText;

TEST(GetSpecialFolderPathTest, KnownFoldersMatchTheSystem)
{
    for (int folder : {CSIDL_PROGRAM_FILES, CSIDL_COMMON_APPDATA}) {
        SCOPED_TRACE(folder);
        char expected[MAX_PATH] = {};
        // The expected text comes from the same system call the function makes, so the test needs
        // no fixed paths.
        ASSERT_TRUE(SUCCEEDED(SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, expected)));
        std::string path = CoreStringText(Core::GetSpecialFolderPath(folder));
        EXPECT_EQ(expected, path);
        EXPECT_FALSE(path.empty());
        // The header promises no trailing backslash, so the last character is checked on its own.
        EXPECT_NE('\\', path.back());
    }
}

TEST(GetSpecialFolderPathTest, UnknownFolderThrowsArgumentExceptionByPointer)
{
    struct Row
    {
        const char* label;
        int32_t folder;
        const char* message;
    };
    // The last row's message is 32 characters, 33 bytes with its terminator, so it checks that the
    // message is not cut to fit a fixed 32-byte buffer.
    static const Row rows[] = {
        {"small number", 9999, "Illegal enum value: 9999."},
        {"negative", -1, "Illegal enum value: -1."},
        {"ten digits and a sign (longer than a 32-byte buffer)", -2147483393,
         "Illegal enum value: -2147483393."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Core::ArgumentException* caught = nullptr;
        try {
            Core::GetSpecialFolderPath(row.folder);
        } catch (Core::ArgumentException* exception) {
            caught = exception;
        }
        // Stays null only if the call returned normally; ASSERT then stops before caught is
        // dereferenced.
        ASSERT_NE(nullptr, caught);
        EXPECT_EQ(row.message, CoreStringText(caught->Message()));
        EXPECT_EQ(0, caught->ParamName().Length());
        delete caught;
    }
}

TEST(GetSpecialFolderPathTest, CaughtAsTheBaseException)
{
    bool caught = false;
    try {
        Core::GetSpecialFolderPath(9999);
    } catch (Core::Exception* exception) {
        caught = true;
        delete exception;
    }
    EXPECT_TRUE(caught);
}

}  // namespace
