// The program's command line, run as a second process: RadidozArozAdarode.exe beside the test
// program.

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/ChildProcess.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

namespace {

// The program under test, looked up beside this test program.
std::string ProgramPath()
{
    return Testing::ChildProcess::BesideThisProgram("RadidozArozAdarode.exe");
}

// The whole expected output of "/help", with CRLF line ends. It is compared byte for byte, so its
// wording must match what the program prints.
const char HelpText[] = "TollbeckUpdater.exe /update\r\nTollbeckUpdater.exe /updatefile:version.xml "
                        "/product:Antispam\r\nTollbeckUpdater.exe /hash:file.bin\r\n";

}  // namespace

TEST(RadidozArozAdarodeTest, CommandLineTable)
{
    Testing::ScratchFolder folder("UpdaterCommandLine");
    const std::string file = folder.Child("file.bin");
    // "abc" makes the hash row's expected digest the well-known SHA-1 of "abc".
    Testing::WriteFileBytes(file, "abc");
    const std::string definition = folder.Child("v.xml");
    // An Antispam product with no definitions, so the quoted-path row prints only the banner.
    Testing::WriteFileBytes(definition, "<Updates><Antispam><Definitions/></Antispam></Updates>");
    // Printed first by each "/updatefile:" run that has a product.
    const std::string banner = "RadidozArozAdarode by Vantrel\r\n\r\n";
    const struct
    {
        // Names the row in a failure message.
        const char* label;
        std::string arguments;
        std::string output;
    } rows[] = {
        {"help wins at once", "/help /install", HelpText},
        {"help after another switch", "/install /HELP", HelpText},
        {"hash before install", "/hash:" + file + " /install",
         file + "\r\nA9993E364706816ABA3E25717850C26C9CD0D89D\r\n"},
        {"hash of a missing file", "/hash:" + folder.Child("none"),
         "ERROR: Could not hash '" + folder.Child("none") + "'\r\n"},
        {"definition without product", "/updatefile:v.xml", "/product: argument is missing\r\n"},
        {"quoted definition path", "/updatefile:\\\"" + definition + "\\\" /product:Antispam", banner},
        {"a lone quote with a product", "/updatefile:\\\" /product:Antispam",
         banner + "ERROR: Could not load (or parse) '\"'\r\n"},
        {"a lone quote alone", "/updatefile:\\\"", "/product: argument is missing\r\n"},
        {"start in capitals", "/START", "The service does not exists.\n"},
        {"no such switch: the dispatcher, which fails in a console", "/update", ""},
        {"no switch at all", "notaswitch", ""},
    };
    // Every row, failures included, must exit with 0 and print exactly its expected output. An
    // empty expectation means the run prints nothing.
    for (const auto& row : rows) {
        // Adds this row's label to any failure reported in this iteration.
        SCOPED_TRACE(row.label);
        std::string output;
        EXPECT_EQ(0, Testing::ChildProcess::Run(ProgramPath(), row.arguments, output, 60000));
        EXPECT_EQ(row.output, output);
    }
}
