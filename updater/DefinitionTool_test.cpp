/*
 * Exercises DefinitionTool against real files in a scratch folder: HashFile's digests, including
 * one for a file another handle holds open for writing, whole UpdateDefinitionFile runs, the
 * refusals that stop a run, and how a File element maps to a path. A run is checked through its
 * console transcript and the definition file it leaves on disk. DefinitionFixture builds the
 * product folder with two files of known content. Its Run sets the scripted answers that
 * ScriptedKey hands the tool's prompt, captures standard output and expects the tool to return 0.
 */
#include "updater/DefinitionTool.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>

#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/StdoutCapture.h"

using Testing::CoreStringText;
using Tollbeck::Updater::DefinitionTool;

namespace {

// Bytes i*7+3 (mod 256): the digests below were taken of the same bytes with sha1sum.
std::string Pattern(size_t count)
{
    // Example: byte 37 is (37*7+3) % 256 = 262 - 256 = 6. The pattern repeats every 256 bytes, so
    // Pattern(16385) is Pattern(16384) plus one byte of value 3.
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 256);
    return bytes;
}

// The keys the prompt reads, one per question, and how often it asked.
const char* keys = "";
// Run resets this before each tool is built; tests read it afterwards to count the prompts.
int questions = 0;

int ScriptedKey()
{
    // Once the script is used up, every further question gets 'n' and questions still counts it,
    // so an extra prompt shows up in the count instead of reading past the string's end.
    const char key = keys[questions] != '\0' ? keys[questions] : 'n';
    ++questions;
    return key;
}

// A product folder "<scratch>\Vantrel\Quenfold" with the files a definition lists, and the
// definition file itself.
class DefinitionFixture
{
public:
    // CreateDirectoryA makes one level at a time, so each parent folder is created first. The two
    // data files get the sizes whose digests are FilterHash and RulesHash. The definition path is
    // only named here: each test writes it or, to test a missing file, leaves it absent.
    explicit DefinitionFixture(const char* name) : folder(name)
    {
        CreateDirectoryA(folder.Child("Vantrel").c_str(), nullptr);
        CreateDirectoryA(Product("").c_str(), nullptr);
        CreateDirectoryA(Product("bin").c_str(), nullptr);
        Testing::WriteFileBytes(Product("bin\\filter.dll"), Pattern(16385));
        Testing::WriteFileBytes(Product("rules.dat"), Pattern(16384));
        definition = folder.Child("version.xml");
    }

    std::string Product(const std::string& relative) const
    {
        // Product("") gives the folder with no trailing backslash. Product("gone.dat") gives the
        // exact path the tool's missing-file warning prints.
        return folder.Child("Vantrel\\Quenfold") + (relative.empty() ? "" : "\\" + relative);
    }

    // Runs the tool with the scripted keys; answers its output.
    std::string Run(const char* product, const char* answers = "")
    {
        // The script is reset before the tool exists, so its first prompt always reads the first
        // key.
        keys = answers;
        questions = 0;
        // The scratch folder is passed as the base folder. The tool resolves File ids under the
        // product subfolder built above, as the last test shows with P:\Programs.
        DefinitionTool tool(ScriptedKey, folder.Path().c_str());
        Testing::StdoutCapture capture;
        // Every run, the refusals included, is expected to return 0; only the output and the file
        // on disk tell the cases apart.
        EXPECT_EQ(0, tool.UpdateDefinitionFile(definition.c_str(), product));
        return capture.Finish();
    }

    Testing::ScratchFolder folder;
    std::string definition;
};

// Digests of Pattern(16385) and Pattern(16384), the sizes of filter.dll and rules.dat.
const char FilterHash[] = "2D463AD714EDFF0DA1D6E360814DC4E75AB81837";
const char RulesHash[] = "9E5183039CD61FC886521B789462EA1F012D7476";
// Printed first on every run, before anything about the definition file, error runs included.
const char Banner[] = "RadidozArozAdarode by Vantrel\r\n\r\n";

}  // namespace

TEST(DefinitionToolTest, HashFileIsTheUpperCaseSha1OfTheWholeFile)
{
    Testing::ScratchFolder folder("HashFileDigests");
    const struct
    {
        size_t size;
        const char* digest;
    } rows[] = {
        {0, "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {16384, RulesHash},
        {16385, FilterHash},
    };
    // Sizes 16384 and 16385 sit on and one byte past 16 KiB; the zero-length file still has a
    // digest of its own.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const std::string path = folder.Child("file-" + std::to_string(row.size));
        Testing::WriteFileBytes(path, Pattern(row.size));
        EXPECT_EQ(row.digest, CoreStringText(DefinitionTool::HashFile(path.c_str())));
    }
    // A path that cannot be opened yields an empty string, not a failure.
    EXPECT_EQ("", CoreStringText(DefinitionTool::HashFile(folder.Child("missing").c_str())));
}

TEST(DefinitionToolTest, FileAnotherProgramHoldsOpenForWritingIsHashed)
{
    Testing::ScratchFolder folder("HashFileHeldOpen");
    const std::string path = folder.Child("busy.dat");
    Testing::WriteFileBytes(path, Pattern(16384));
    // The writer holds GENERIC_WRITE and shares only reading. HashFile's own open therefore
    // succeeds only if it asks for read access alone and itself lets writers share the file;
    // otherwise Windows refuses it with a sharing violation.
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer) << GetLastError();
    EXPECT_EQ(RulesHash, CoreStringText(DefinitionTool::HashFile(path.c_str())));
    CloseHandle(writer);
}

TEST(DefinitionToolTest, EachFileIsReportedAndAMissingOneAsksBeforeSaving)
{
    DefinitionFixture fixture("DefinitionTranscript");
    // The File elements cover each outcome in order: a stale hash, a current one, a target
    // attribute, no id at all, and a file that does not exist.
    const std::string original = std::string("<?xml version=\"1.0\"?>\r\n") +
                                 "<Updates>\r\n"
                                 "\t<Antispam>\r\n"
                                 "\t\t<Definitions>\r\n"
                                 "\t\t\t<File id=\"bin\\filter.dll\" hash=\"0000\" />\r\n"
                                 "\t\t\t<File id=\"rules.dat\" hash=\"" +
                                 RulesHash + "\" />\r\n" +
                                 "\t\t\t<File id=\"other.dat\" target=\"C:\\elsewhere\" />\r\n"
                                 "\t\t\t<File hash=\"1\" />\r\n"
                                 "\t\t\t<File id=\"gone.dat\" />\r\n"
                                 "\t\t</Definitions>\r\n"
                                 "\t</Antispam>\r\n"
                                 "</Updates>\r\n";
    // The stored hash of rules.dat in lower case: still the same.
    std::string lowered = original;
    // A hex SHA-1 digest is 40 characters. The stored copy is lowered so that the SAME line proves
    // the comparison ignores case.
    const size_t at = lowered.find(RulesHash);
    for (size_t i = at; i < at + 40; ++i)
        lowered[i] = static_cast<char>(tolower(static_cast<unsigned char>(lowered[i])));
    Testing::WriteFileBytes(fixture.definition, lowered);

    const std::string transcript = std::string(Banner) + FilterHash + " [ CHANGED ] filter.dll\r\n" +
                                   RulesHash + " [  SAME  ] rules.dat\r\n" +
                                   "WARNING: Invalid File element detected (id attribute missing?)\r\n"
                                   "WARNING: Invalid File element detected (id attribute missing?)\r\n"
                                   "WARNING: The file '" +
                                   fixture.Product("gone.dat") + "' does not exists\r\n" +
                                   "\r\nThere were errors. Do you want to save? [Y/N] \r\n";
    // The warnings make the tool ask before saving. The scripted 'n' declines, so exactly one
    // question is asked and the file stays byte for byte as written.
    EXPECT_EQ(transcript, fixture.Run("Antispam", "n"));
    EXPECT_EQ(1, questions);
    EXPECT_EQ(lowered, Testing::ReadFileBytes(fixture.definition));

    // Here 'J' counts as a yes: the same transcript is printed again, and then the save follows.
    EXPECT_EQ(transcript + "\r\nSuccessfully saved\r\n", fixture.Run("Antispam", "J"));
    // Saved as loaded: the layout kept, the declaration dropped, only the hashes new (upper
    // case, and the attribute moved to the end of its element).
    std::string expected = original.substr(original.find("\r\n<Updates>"));
    // 31 is the length of id="bin\filter.dll" hash="0000" as stored: 19 for the id pair, 1 blank
    // and 11 for the hash pair. Only the digest changes.
    expected.replace(expected.find("id=\"bin\\filter.dll\" hash=\"0000\""), 31,
                     std::string("id=\"bin\\filter.dll\" hash=\"") + FilterHash + "\"");
    EXPECT_EQ(expected, Testing::ReadFileBytes(fixture.definition));

    // The tool reads its own output back: nothing changed.
    const std::string again = fixture.Run("Antispam", "n");
    EXPECT_NE(std::string::npos, again.find(std::string(FilterHash) + " [  SAME  ] filter.dll\r\n")) << again;
    EXPECT_NE(std::string::npos, again.find(std::string(RulesHash) + " [  SAME  ] rules.dat\r\n")) << again;
    EXPECT_EQ(expected, Testing::ReadFileBytes(fixture.definition));
}

TEST(DefinitionToolTest, DefinitionWithoutProblemsIsSavedWithoutAsking)
{
    DefinitionFixture fixture("DefinitionNoQuestion");
    Testing::WriteFileBytes(fixture.definition,
                            "<Updates><Products><Antispam><Definitions><File id=\"rules.dat\"/></Definitions>"
                            "</Antispam></Products></Updates>");
    // A slash-separated product path reaches a nested element. With no warnings the tool saves
    // without asking.
    EXPECT_EQ(std::string(Banner) + RulesHash + " [ CHANGED ] rules.dat\r\n\r\nSuccessfully saved\r\n",
              fixture.Run("Products/Antispam"));
    EXPECT_EQ(0, questions);
    // A File element without a hash attribute counts as CHANGED and gains one, written before "
    // />".
    EXPECT_EQ(std::string("<Updates><Products><Antispam><Definitions><File id=\"rules.dat\" hash=\"") +
                  RulesHash + "\" /></Definitions></Antispam></Products></Updates>",
              Testing::ReadFileBytes(fixture.definition));
}

TEST(DefinitionToolTest, DefinitionsThatCannotBeUsedEndWithTheirMessage)
{
    // Missing and malformed files print the same message. A product element that differs only in
    // case is not found. A Definitions element holding only whitespace prints nothing past the
    // banner and saves nothing.
    const struct
    {
        const char* label;
        const char* content;  // null: no file
        const char* output;   // after the banner; "%s" is the definition's path
    } rows[] = {
        {"no file", nullptr, "ERROR: Could not load (or parse) '%s'\r\n"},
        {"not XML", "<Updates><Antispam>", "ERROR: Could not load (or parse) '%s'\r\n"},
        {"another root", "<Versions><Antispam/></Versions>",
         "ERROR: Invalid update file. Missing <Updates> root element\r\n"},
        {"no product", "<Updates><antispam/></Updates>",
         "ERROR: The product element 'Antispam' could not be found in the xml file.\r\n"},
        {"no definitions", "<Updates><Antispam><Files/></Antispam></Updates>",
         "ERROR: The product element <Antispam> has no <Definitions> child element.\r\n"},
        {"no files: nothing at all",
         "<Updates><Antispam><Definitions>\r\n</Definitions></Antispam></Updates>", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        DefinitionFixture fixture("DefinitionRefused");
        if (row.content != nullptr)
            Testing::WriteFileBytes(fixture.definition, row.content);
        // The definition's path is put in for %s, which appears at most once per row.
        std::string output = row.output;
        const size_t at = output.find("%s");
        if (at != std::string::npos)
            output.replace(at, 2, fixture.definition);
        EXPECT_EQ(Banner + output, fixture.Run("Antispam"));
        // Nothing was written.
        EXPECT_EQ(row.content != nullptr ? std::string(row.content) : std::string(),
                  Testing::ReadFileBytes(fixture.definition));
    }
}

TEST(DefinitionToolTest, FailedSaveKeepsTheOriginal)
{
    DefinitionFixture fixture("DefinitionFailedSave");
    const std::string original = "<Updates><Antispam><Definitions><File id=\"rules.dat\"/></Definitions>"
                                 "</Antispam></Updates>";
    Testing::WriteFileBytes(fixture.definition, original);
    // Open without delete sharing: the file cannot be replaced while this handle lives.
    HANDLE holder = CreateFileA(fixture.definition.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder) << GetLastError();
    // With no warnings there is no question, so the run goes straight to the write, which fails on
    // the held handle while reading still succeeds.
    const std::string output = fixture.Run("Antispam");
    CloseHandle(holder);
    // The CHANGED line is printed before the write is tried, and no success line follows the
    // error.
    EXPECT_EQ(std::string(Banner) + RulesHash + " [ CHANGED ] rules.dat\r\nERROR: Could not write '" +
                  fixture.definition + "'\r\n",
              output);
    EXPECT_EQ(original, Testing::ReadFileBytes(fixture.definition));
    // No temporary copy is left beside it.
    WIN32_FIND_DATAA entry;
    // Looks for any *.tmp entry in the folder that holds the definition.
    HANDLE find = FindFirstFileA(fixture.folder.Child("*.tmp").c_str(), &entry);
    EXPECT_EQ(INVALID_HANDLE_VALUE, find);
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
}

TEST(DefinitionToolTest, FilePathIsUnderTheProductFolderUnlessTheElementIsInvalid)
{
    Core::Xml::XmlDocument document;
    // There is no whitespace between elements, so every child is a File element and the
    // static_cast below holds.
    ASSERT_TRUE(document.LoadXml("<D><File id=\"a\\b.dll\"/><File id=\"x\" target=\"y\"/><File id=\"\"/>"
                                 "<File target=\"\"/></D>"));
    // Only path composition is tested; P:\Programs is never touched on disk.
    DefinitionTool tool(ScriptedKey, "P:\\Programs");
    // A target attribute, an empty id and a missing id all give an empty path, the case the tool
    // reports as an invalid File element.
    const char* expected[] = {"P:\\Programs\\Vantrel\\Quenfold\\a\\b.dll", "", "", ""};
    Core::Xml::XmlNode* node = document.DocumentElement()->FirstChild();
    for (const char* path : expected) {
        ASSERT_NE(nullptr, node);
        EXPECT_EQ(path,
                  CoreStringText(tool.GetDefinitionFilePath(*static_cast<Core::Xml::XmlElement*>(node))));
        node = node->NextSibling();
    }
}
