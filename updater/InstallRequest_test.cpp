/*
 * Runs each request in a table through Parse and then IsAcceptablePath. path starts empty and
 * Parse leaves it so on a refused command, so the refused rows check that an empty path is not
 * acceptable.
 */
#include "updater/InstallRequest.h"

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"

using Testing::CoreStringText;
using Tollbeck::Updater::InstallRequest;

TEST(InstallRequestTest, RequestsAreParsedAndUnsafePathsRefused)
{
    // The "command with a blank" row shows the command must match exactly up to the colon, with
    // nothing trimmed. COM10 is no device, while aux followed by a blank, after a forward slash,
    // still is.
    static const struct
    {
        const char* label;
        const char* request;
        bool install;
        const char* path;
        bool acceptable;  // IsAcceptablePath (the pipe still lets an empty path through)
    } rows[] = {
        {"lower-case command", "install:C:\\p\\a.msi", true, "C:\\p\\a.msi", true},
        {"no colon: an empty path", "Install", true, "", false},
        {"other command", "Foo:bar", false, "", false},
        {"empty", "", false, "", false},
        {"command with a blank", "Install :C:\\a.msi", false, "", false},
        {"UNC path", "Install:\\\\server\\share\\p.msi", true, "\\\\server\\share\\p.msi", false},
        {"long path prefix", "Install:\\\\?\\C:\\p.msi", true, "\\\\?\\C:\\p.msi", false},
        {"device path", "Install:\\\\.\\pipe\\x", true, "\\\\.\\pipe\\x", false},
        {"relative path", "Install:p.msi", true, "p.msi", false},
        {"drive-relative path", "Install:C:p.msi", true, "C:p.msi", false},
        {"forward slashes", "Install:C:/p.msi", true, "C:/p.msi", false},
        {"control byte", "Install:C:\\p\x01.msi", true, "C:\\p\x01.msi", false},
        {"device file name", "Install:C:\\windows\\COM1.msi", true, "C:\\windows\\COM1.msi", false},
        {"device folder name", "Install:C:\\x\\Nul\\p.msi", true, "C:\\x\\Nul\\p.msi", false},
        {"device after a slash", "Install:C:\\x/aux .msi", true, "C:\\x/aux .msi", false},
        {"no device", "Install:C:\\x\\COM10.msi", true, "C:\\x\\COM10.msi", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Core::String path;
        EXPECT_EQ(row.install, InstallRequest::Parse(row.request, path));
        if (row.install) {
            EXPECT_EQ(row.path, CoreStringText(path));
        }
        // Checked for every row, so the refused requests also show that an empty path fails the
        // length test.
        EXPECT_EQ(row.acceptable, InstallRequest::IsAcceptablePath(path));
    }
}
