/*
 * Brings the hash attributes of an update-definition XML file in line with the files as installed.
 * UpdateDefinitionFile loads the document with whitespace kept and walks the "File" elements under
 * Updates/<product>/Definitions. For each element, GetDefinitionFilePath gives the installed path
 * and HashFile gives its SHA-1, which is printed and written back into the element. Missing or
 * unreadable files make it ask, through the injected key reader, before SaveReplacing writes a
 * temporary file beside the original and moves it over.
 */
#include "updater/DefinitionTool.h"

#include "core/win32/Windows.h"

#include <conio.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "core/Array.h"
#include "core/Convert.h"
#include "core/File.h"
#include "core/FileStream.h"
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/crypto/SHA1Digest.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"

namespace Tollbeck {
namespace Updater {

namespace {

// Bytes read per call while hashing; the size bounds the buffer only, not the digest.
const int HashBlockSize = 16384;

// Default key reader: one key, no echo, no Enter needed.
int ReadKeyFromConsole()
{
    return _getch();
}

// Only these four keys mean yes; Enter, Escape or any other key declines.
bool IsYes(int key)
{
    return key == 'Y' || key == 'y' || key == 'J' || key == 'j';
}

}  // namespace

// A null reader falls back to the console, so the prompt always has one.
DefinitionTool::DefinitionTool(KeyReader readKey, const Core::String& programFiles)
    : readKey(readKey != nullptr ? readKey : ReadKeyFromConsole), programFiles(programFiles)
{
}

Core::String DefinitionTool::HashFile(const Core::String& path)
{
    // Write sharing too: a file another program holds open for writing is still read.
    std::unique_ptr<Core::FileStream> stream(Core::File::Open(
        path, OPEN_EXISTING, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
    // An empty result is what UpdateDefinitionFile reports as "Could not hash".
    if (!stream)
        return Core::String();
    Core::Crypto::SHA1Digest digest;
    digest.Initialize();
    std::unique_ptr<char[]> block(new char[HashBlockSize]);
    for (;;) {
        const int32_t read = stream->Read(block.get(), HashBlockSize);
        // Zero ends the stream; a negative value stops the loop as well, digesting only what was
        // read.
        if (read <= 0)
            break;
        digest.Update(block.get(), read);
    }
    stream->Close();
    uint8_t hash[Core::Crypto::SHA1Digest::DigestSize];
    digest.Final(hash);
    // The 20-byte SHA-1 digest becomes 40 hexadecimal characters.
    return Core::Convert::ToHexString(hash, static_cast<int32_t>(sizeof(hash)));
}

Core::String DefinitionTool::GetDefinitionFilePath(Core::Xml::XmlElement& file) const
{
    const Core::String id = file.GetAttribute("id");
    // A set "target" also gives an empty path, which the caller reports as an invalid element.
    if (id.Length() == 0 || file.GetAttribute("target").Length() > 0)
        return Core::String();
    // A folder given to the constructor replaces the system's Program Files folder.
    const Core::String root =
        programFiles.Length() > 0 ? programFiles : Core::GetSpecialFolderPath(CSIDL_PROGRAM_FILES);
    return Core::Path::Combine(Core::Path::Combine(Core::Path::Combine(root, "Vantrel"), "Quenfold"), id);
}

int DefinitionTool::UpdateDefinitionFile(const Core::String& definitionPath, const Core::String& product)
{
    printf("RadidozArozAdarode by Vantrel\r\n\r\n");
    Core::Xml::XmlDocument document;
    // Whitespace stays in the tree and is written back as it was: the file keeps its layout.
    document.PreserveWhitespace = 1;
    // Every path returns 0, so failure shows only in the printed output.
    if (!document.Load(definitionPath)) {
        printf("ERROR: Could not load (or parse) '%s'\r\n", definitionPath.CStr());
        return 0;
    }
    Core::Xml::XmlElement* updates = document.GetChildElement("Updates");
    if (updates == nullptr) {
        printf("ERROR: Invalid update file. Missing <Updates> root element\r\n");
        return 0;
    }
    Core::Xml::XmlNode* found = updates->SelectSingleNode(product);
    // The cast turns any non-element match into null, which is reported like no match.
    Core::Xml::XmlElement* productElement = dynamic_cast<Core::Xml::XmlElement*>(found);
    if (productElement == nullptr) {
        printf("ERROR: The product element '%s' could not be found in the xml file.\r\n", product.CStr());
        return 0;
    }
    Core::Xml::XmlElement* definitions = productElement->GetChildElement("Definitions");
    if (definitions == nullptr) {
        printf("ERROR: The product element <%s> has no <Definitions> child element.\r\n", product.CStr());
        return 0;
    }
    Core::Array<Core::Xml::XmlElement*> files;
    // No "File" elements: nothing is printed and nothing is saved.
    if (definitions->GetChildElements("File", files) == 0)
        return 0;

    bool errors = false;
    for (int i = 0; i < files.Count(); ++i) {
        Core::Xml::XmlElement& file = *files.items[i];
        const Core::String path = GetDefinitionFilePath(file);
        // An invalid element does not set errors, so on its own it never triggers the prompt.
        if (path.Length() == 0) {
            printf("WARNING: Invalid File element detected (id attribute missing?)\r\n");
            continue;
        }
        // The warning says it all: no second line for a file that is not there.
        if (!Core::File::Exists(path)) {
            printf("WARNING: The file '%s' does not exists\r\n", path.CStr());
            // The element keeps its old hash, and the save now waits for confirmation.
            errors = true;
            continue;
        }
        const Core::String hash = HashFile(path);
        if (hash.Length() == 0) {
            printf("ERROR: Could not hash '%s'\r\n", path.CStr());
            errors = true;
            continue;
        }
        const char* status = hash.Equals(file.GetAttribute("hash")) ? "  SAME  " : " CHANGED ";
        printf("%s [%s] %s\r\n", hash.CStr(), status, Core::Path::GetFileName(path).CStr());
        // Written even when unchanged, so the saved file matches what was printed.
        file.SetAttribute("hash", hash);
    }
    if (errors) {
        printf("\r\nThere were errors. Do you want to save? [Y/N] ");
        // The prompt must reach the console before readKey blocks.
        fflush(stdout);
        const int key = readKey();
        printf("\r\n");
        if (!IsYes(key))
            return 0;
    }
    if (SaveReplacing(document, definitionPath))
        printf("\r\nSuccessfully saved\r\n");
    else
        printf("ERROR: Could not write '%s'\r\n", definitionPath.CStr());
    return 0;
}

bool DefinitionTool::SaveReplacing(const Core::Xml::XmlDocument& document, const Core::String& path)
{
    char full[MAX_PATH + 1] = {};
    const DWORD length = GetFullPathNameA(path.CStr(), sizeof(full), full, nullptr);
    // When the buffer is too small the call returns the size it needs, so length >= sizeof(full)
    // means the path did not fit.
    if (length == 0 || length >= sizeof(full))
        return false;
    const Core::String folder = Core::Path::GetDirectoryName(full);
    char temporary[MAX_PATH + 1] = {};
    // The temporary file goes in the target's folder so the move is a rename within one volume;
    // with 0 the call creates the file itself.
    if (GetTempFileNameA(folder.CStr(), "vdf", 0, temporary) == 0)
        return false;
    // The original is replaced by a whole new file in one step, or stays as it was.
    if (document.Save(Core::String(temporary)) &&
        MoveFileExA(temporary, full, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    // Removes the temporary file whether saving or moving failed.
    DeleteFileA(temporary);
    return false;
}

}  // namespace Updater
}  // namespace Tollbeck
