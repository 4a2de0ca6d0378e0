/*
 * Tests CredentialLibrary against the DLL built beside the test program, whose faults are scripted
 * through a process environment variable. Loading looks only in the folder it is given: an empty
 * folder is refused silently, and a file that is not a DLL or lacks the three functions is refused
 * with a printed line giving the reason. A scripted fault makes Fill give false and makes Open and
 * Seal throw Core::Exception. ProgramFolder must match the running module's folder.
 */
#include "coordinator/CredentialLibrary.h"

#include "core/win32/Windows.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/String.h"
#include "core/xml/XmlDocument.h"
#include "outside/credentials/StandInCredentials.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/HexBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/StdoutCapture.h"

namespace Tollbeck {
namespace Service {
namespace {

using Testing::ToHex;

std::wstring Wide(const std::string& text)
{
    // Each char becomes the wchar_t of the same value, with no code page conversion, so the result
    // names the folder only when its path is ASCII.
    return std::wstring(text.begin(), text.end());
}

// Scripts the stand-in DLL's fault for the object's lifetime.
class StandInFault
{
public:
    // The DLL in this process reads the variable. Passing null in the destructor deletes it, so a
    // failing expectation inside a loop still leaves the next step unscripted.
    explicit StandInFault(const char* fault) { SetEnvironmentVariableA("VANTREL_CREDENTIALS_FAULT", fault); }
    ~StandInFault() { SetEnvironmentVariableA("VANTREL_CREDENTIALS_FAULT", nullptr); }
    StandInFault(const StandInFault&) = delete;
    StandInFault& operator=(const StandInFault&) = delete;
};

Botan::secure_vector<uint8_t> Bytes(const char* hex)
{
    std::vector<uint8_t> bytes = Testing::HexBytes(hex);
    return Botan::secure_vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string Hex(const Botan::secure_vector<uint8_t>& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

// The stand-in DLL is built beside the test programs, which are programs like the service.
TEST(CredentialLibraryTest, StandInBesideTheProgramFillsOpensAndSeals)
{
    // ProgramFolder is the test executable's folder, where the build puts the DLL.
    std::unique_ptr<CredentialLibrary> library = CredentialLibrary::Load(CredentialLibrary::ProgramFolder());
    ASSERT_TRUE(library);

    Core::Xml::XmlDocument document;
    EXPECT_TRUE(library->Fill(document));
    Core::String markup;
    document.WriteTo(markup);
    EXPECT_EQ(STAND_IN_CREDENTIALS, Testing::CoreStringText(markup));

    EXPECT_EQ("5b58595e5f5c5d52", Hex(library->Open(Bytes("0102030405060708"))));
    // An empty challenge gives an empty result rather than a throw, so a length of 0 is valid
    // input to the transform.
    EXPECT_EQ("", Hex(library->Open(Botan::secure_vector<uint8_t>())));
    Botan::secure_vector<uint8_t> block(16, 0);
    // Sixteen zero bytes must seal to exactly the 16 bytes of StandInSealPad.
    EXPECT_EQ(ToHex(StandInSealPad, 16), Hex(library->Seal(block)));
}

TEST(CredentialLibraryTest, FailuresOfTheComponentAreFailuresOfTheOperation)
{
    std::unique_ptr<CredentialLibrary> library = CredentialLibrary::Load(CredentialLibrary::ProgramFolder());
    ASSERT_TRUE(library);
    // Whatever the fault, Fill reports false; a throw would fail the expectation.
    const char* const fillFaults[] = {"fill=fail", "fill=junk", "fill=overlong"};
    for (const char* fault : fillFaults) {
        SCOPED_TRACE(fault);
        // The variable is set only for this iteration, so each fault is tested on its own and
        // later calls see none.
        StandInFault scripted(fault);
        Core::Xml::XmlDocument document;
        EXPECT_FALSE(library->Fill(document));
    }
    const char* const openFaults[] = {"open=fail", "open=overlong"};
    for (const char* fault : openFaults) {
        SCOPED_TRACE(fault);
        StandInFault scripted(fault);
        // Open and Seal have no false result, so a failing component call must come out as
        // Core::Exception.
        EXPECT_THROW(library->Open(Bytes("0102")), Core::Exception);
    }
    const char* const sealFaults[] = {"seal=fail", "seal=overlong"};
    for (const char* fault : sealFaults) {
        SCOPED_TRACE(fault);
        StandInFault scripted(fault);
        EXPECT_THROW(library->Seal(Bytes("0102")), Core::Exception);
    }
}

// The test's working folder holds the stand-in DLL: only the folder given is looked in.
TEST(CredentialLibraryTest, FolderWithoutAUsableDllHasNoComponent)
{
    Testing::ScratchFolder folder("CredentialLibraryNone");
    {
        // A missing file is an expected case, so Load prints nothing for it.
        Testing::StdoutCapture capture;
        EXPECT_FALSE(CredentialLibrary::Load(Wide(folder.Path())));
        EXPECT_EQ("", capture.Finish());
    }
    // A file that is not a loadable image fails at the load itself, which Load reports as "could
    // not be loaded".
    Testing::WriteFileBytes(folder.Child("QuenfoldCredentials.dll"), "this is no DLL");
    Testing::StdoutCapture capture;
    EXPECT_FALSE(CredentialLibrary::Load(Wide(folder.Path())));
    EXPECT_NE(std::string::npos, capture.Finish().find("could not be loaded"));
}

TEST(CredentialLibraryTest, DllWithoutTheFunctionsIsRefused)
{
    Testing::ScratchFolder folder("CredentialLibraryOther");
    char system[MAX_PATH];
    ASSERT_NE(0u, GetSystemDirectoryA(system, MAX_PATH));
    // version.dll from the system folder is a real DLL that loads but exports none of the three
    // functions, so this refusal comes from the missing exports rather than from the load.
    ASSERT_TRUE(CopyFileA((std::string(system) + "\\version.dll").c_str(),
                          folder.Child("QuenfoldCredentials.dll").c_str(), FALSE))
        << "CopyFileA " << GetLastError();
    Testing::StdoutCapture capture;
    EXPECT_FALSE(CredentialLibrary::Load(Wide(folder.Path())));
    const std::string printed = capture.Finish();
    EXPECT_NE(std::string::npos, printed.find("lacks its functions")) << printed;
}

TEST(CredentialLibraryTest, ProgramFolderIsTheFolderOfTheRunningProgram)
{
    wchar_t path[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, path, MAX_PATH));
    std::wstring expected(path);
    // Everything before the last backslash, with no trailing backslash, which is the form Load
    // expects for its folder.
    expected = expected.substr(0, expected.find_last_of(L'\\'));
    EXPECT_EQ(expected, CredentialLibrary::ProgramFolder());
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
