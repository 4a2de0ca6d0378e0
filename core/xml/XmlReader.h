#ifndef CORE_XML_XMLREADER_H
#define CORE_XML_XMLREADER_H

#include <cstdint>
#include <memory>

#include "core/Dictionary.h"
#include "core/String.h"
#include "core/xml/ReadState.h"
#include "core/xml/XmlNodeType.h"

namespace Core {

class MemoryStream;
class Stream;
class StreamReader;

namespace Xml {

// A forward-only pull parser over single-byte markup: each Read reports one node
// (element with its attributes, end tag, text, whitespace, CDATA, comment, processing
// instruction, declaration, document type). Lenient and small: five named entities and
// one-byte numeric references, no character set conversion. It reads one byte at a time
// and gives back its 9-byte look-ahead by seeking, so the stream must be seekable. A file
// named by path is read whole first and parsed from memory.
// Malformed markup stops it in ReadState::Error, and so does input that ends inside a
// comment, processing instruction, CDATA section or document type. Used by one thread at a time.
class XmlReader
{
public:
    // Reads the existing file whole (shared for reading) and closes it again. When it cannot
    // be read the reader has no source: Read answers false and XmlDocument::Load false.
    explicit XmlReader(const String& path);
    // Reads the caller's stream, which is not owned, from position 0. Null: no source.
    explicit XmlReader(Stream* stream);
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;
    // Closes a file the reader opened; a caller's stream stays open.
    virtual ~XmlReader();

    // Starts (or restarts) a walk over the current element's attributes: NodeType becomes
    // Attribute, Name and Value the first attribute's. False when there are none.
    virtual bool MoveToFirstAttribute();
    // The next attribute of the walk; false after the last one (Name and Value stay at
    // the last) or when no walk is under way.
    virtual bool MoveToNextAttribute();
    // Reads the next node. False at the end of input, on malformed markup (State() tells
    // which), once either has happened, and for a reader without a source.
    virtual bool Read();
    // Appends raw to out with its references resolved: "&name;" (up to ';' or the end
    // of raw), an empty name dropped. False at the first reference ResolveEntity refuses.
    virtual bool DecodeText(const String& raw, String& out) const;
    // Appends the byte for an entity name: "#x" and one or two hex digits, "#" and a
    // decimal number up to 255 (unusable numbers append nothing and still answer true),
    // or amp, lt, gt, apos, quot ignoring case. False for any other name.
    virtual bool ResolveEntity(const String& entity, String& out) const;

    XmlNodeType NodeType() const { return nodeType; }
    String Name() const { return name; }
    String Value() const { return value; }
    // The current element tag ended with "/>".
    bool IsEmptyElement() const { return isEmptyElement != 0; }
    ReadState State() const { return readState; }
    // False when the file could not be opened or no stream was given.
    bool HasSource() const;

private:
    // Skips a UTF-8 byte-order mark (and the two bytes FF EF) at the start of the stream.
    void SkipStartMark();
    // Reads one byte; false at the end of input.
    bool Next(uint8_t& value);
    // Next inside a tag, where the end of input is a fault: then sets Error, answers false.
    bool NextInTag(uint8_t& value);
    // Gives bytes back to the stream; a stream that cannot seek back is an error.
    bool Back(int32_t count);

    // The scanners run after the construct's opening bytes and set Error on a fault.
    void ScanDocumentType();
    void ScanInstruction();
    void ScanComment();
    void ScanElement();
    void ScanAttributes();
    void ScanEndElement();
    void ScanCData();
    void ScanText();

    // Makes the attribute at attributeWalk the current node and moves the walk on.
    void TakeAttribute();

    StreamReader* source;  // owned; null when there is nothing to read
    // The text of a file named by path, and the stream over it that source reads (null
    // for a caller's stream).
    String fileText;
    std::unique_ptr<MemoryStream> fileStream;
    ReadState readState;
    XmlNodeType nodeType;
    String name;
    String value;
    int32_t isEmptyElement;
    // The current element's attributes in document order; a repeated name is kept twice.
    Dictionary<String, String> attributes;
    Dictionary<String, String>::Enumerator* attributeWalk;  // owned; null when no walk
    bool startChecked;  // the byte-order mark check runs once, before the first look-ahead
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLREADER_H
