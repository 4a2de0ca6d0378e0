#ifndef UPDATER_DEFINITIONTOOL_H
#define UPDATER_DEFINITIONTOOL_H

#include "core/String.h"

namespace Core {
namespace Xml {
class XmlDocument;
class XmlElement;
}  // namespace Xml
}  // namespace Core

namespace Tollbeck {
namespace Updater {

// The updater's two console tools. "/hash:" prints a file's SHA-1 (HashFile); "/updatefile:"
// with "/product:" brings an update-definition file up to date: each "File" listed under
// Updates/<product>/Definitions is hashed where it is installed (the Program Files folder,
// "Vantrel\Quenfold", its "id"), whether its hash changed is printed, and the new hashes are
// saved in the file, which keeps its layout. All output goes to stdout; used by one thread.
class DefinitionTool
{
public:
    // Reads one key without echo (_getch).
    typedef int (*KeyReader)();

    // readKey: the prompt's key reader (null: _getch); programFiles: the folder that holds
    // "Vantrel\Quenfold" (empty: the system's Program Files folder).
    explicit DefinitionTool(KeyReader readKey = nullptr, const Core::String& programFiles = Core::String());

    // The file's SHA-1 as 40 upper-case hexadecimal digits; empty when it cannot be opened. A
    // file another program has open for writing is read all the same.
    static Core::String HashFile(const Core::String& path);
    // Where the file of a "File" element is installed; empty when its "id" is empty or missing
    // or its "target" is set. May throw Core::ArgumentException* (by pointer) when the system
    // cannot name its Program Files folder.
    Core::String GetDefinitionFilePath(Core::Xml::XmlElement& file) const;
    // Runs the tool on the definition file (see the class comment); always 0. When a listed
    // file is missing or unreadable it asks before saving; any key but Y, y, J, j keeps the
    // file as it was. The file is replaced only by a whole new copy, or not at all.
    int UpdateDefinitionFile(const Core::String& definitionPath, const Core::String& product);

    // Writes the document to a new file beside path and moves it over path. False, with path
    // untouched and the new file removed, when either step fails.
    static bool SaveReplacing(const Core::Xml::XmlDocument& document, const Core::String& path);

private:
    KeyReader readKey;
    Core::String programFiles;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_DEFINITIONTOOL_H
