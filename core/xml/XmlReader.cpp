/*
 * Reads XML forward one node at a time, from a caller's stream or from a whole file held in
 * memory. Each Read clears the previous node and, on the first call only, skips a start mark at
 * stream position zero. It then peeks a block of bytes to choose the node kind, seeks back to just
 * past the part of the opening it keeps, and hands off to one scanner that fills name, value,
 * attributes and the empty-element flag. Scanners pull bytes through Next and signal failure by
 * setting readState to Error, which makes every later Read return false. After an element,
 * MoveToFirstAttribute and MoveToNextAttribute walk its attributes.
 */
#include "core/xml/XmlReader.h"

#include "core/Convert.h"
#include "core/MemoryStream.h"
#include "core/Stream.h"
#include "core/StreamReader.h"
#include "core/xml/XmlName.h"

namespace Core {
namespace Xml {

namespace {

// Nine bytes is the length of the longest openings matched in Read, "<!DOCTYPE" and "<![CDATA[".
const int32_t LookAheadSize = 9;

bool IsLineBreak(uint8_t value)
{
    return value == '\r' || value == '\n';
}

// Collects the bytes a scanner takes one at a time and appends them to the text in runs,
// so a long text or value costs one append per run rather than one per byte.
class Run
{
public:
    // The Run keeps a reference, so the text must outlive it; the destructor flushes, so bytes
    // still buffered reach the text when the Run leaves scope.
    explicit Run(String& text) : text(text), count(0) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run() { Flush(); }

    void Add(char c)
    {
        // A full 1024-byte buffer is flushed before the next byte goes in, so the 1025th byte
        // starts a new run.
        if (count == static_cast<int32_t>(sizeof(bytes)))
            Flush();
        bytes[count++] = c;
    }
    // Brings the text up to date: before it is looked at, and at the end of the scan.
    void Flush()
    {
        if (count > 0)
            text.Append(bytes, count);
        count = 0;
    }

private:
    String& text;
    int32_t count;
    char bytes[1024];
};

// Returns 0 to 15 for a hex digit, for example 'c' gives 12, and -1 for any other byte.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

// If the file cannot be opened or read, source stays null, so HasSource is false and every Read
// returns false.
XmlReader::XmlReader(const String& path)
    : source(nullptr), readState(ReadState::Initial), nodeType(XmlNodeType::None), isEmptyElement(0),
      attributeWalk(nullptr), startChecked(false)
{
    // Read whole rather than a byte per system call, which made large files slow to load.
    // The file stream throws a plain character string when the file cannot be opened.
    try {
        StreamReader file(path);
        if (!file.ReadToEnd(fileText))
            return;
    } catch (...) {
        return;
    }
    // The memory stream reads the bytes of the fileText member, so those bytes stay alive as long
    // as the reader does.
    fileStream.reset(new MemoryStream(fileText.data, fileText.Length()));
    source = new StreamReader(fileStream.get());
}

XmlReader::XmlReader(Stream* stream)
    : source(stream ? new StreamReader(stream) : nullptr), readState(ReadState::Initial),
      nodeType(XmlNodeType::None), isEmptyElement(0), attributeWalk(nullptr), startChecked(false)
{
}

XmlReader::~XmlReader()
{
    delete attributeWalk;
    delete source;
}

// A reader needs both the StreamReader and its underlying stream before it can read.
bool XmlReader::HasSource() const
{
    return source && source->BaseStream();
}

bool XmlReader::MoveToFirstAttribute()
{
    if (attributes.Count() == 0)
        return false;
    delete attributeWalk;
    // A new walk replaces any earlier one, and attributes come in the dictionary's enumeration
    // order.
    attributeWalk = new Dictionary<String, String>::Enumerator(attributes);
    TakeAttribute();
    return true;
}

bool XmlReader::MoveToNextAttribute()
{
    if (!attributeWalk)
        return false;
    // Once the walk is past the last attribute, it is dropped, so later calls return false until
    // MoveToFirstAttribute starts a new walk.
    if (!attributeWalk->HasCurrent()) {
        delete attributeWalk;
        attributeWalk = nullptr;
        return false;
    }
    TakeAttribute();
    return true;
}

// Reading the pair before MoveNext keeps the enumerator one step ahead of the reported attribute.
// Name and value are overwritten with the attribute's, not the element's.
void XmlReader::TakeAttribute()
{
    name = attributeWalk->Key();
    value = attributeWalk->Value();
    attributeWalk->MoveNext();
    nodeType = XmlNodeType::Attribute;
}

bool XmlReader::Read()
{
    if (!HasSource())
        return false;
    if (readState != ReadState::Initial && readState != ReadState::Reading)
        return false;

    // Every field of the previous node, including a walk in progress, is reset so nothing carries
    // over into this one.
    nodeType = XmlNodeType::None;
    name = String();
    value = String();
    isEmptyElement = 0;
    attributes.Clear();
    delete attributeWalk;
    attributeWalk = nullptr;

    // The start mark is checked only once, and only at position zero, so a stream handed over
    // part-way through is not trimmed.
    if (!startChecked) {
        startChecked = true;
        if (source->BaseStream()->Position() == 0)
            SkipStartMark();
        if (readState == ReadState::Error)
            return false;
    }

    String lookAhead;
    // An empty or failed block is how the normal end of input is reported, as EndOfFile rather
    // than Error.
    if (!source->ReadBlock(lookAhead) || lookAhead.Length() == 0) {
        readState = ReadState::EndOfFile;
        return false;
    }
    readState = ReadState::Reading;

    // The first opening that matches decides, so the order matters: "<?xml" before "<?",
    // the "<!" forms before "<". Anything not starting with '<' is text.
    static const struct
    {
        const char* opening;
        XmlNodeType type;
        int32_t consumed;  // bytes of the opening the scanner does not read again
    } openings[] = {
        {"<?xml", XmlNodeType::XmlDeclaration, 2},
        {"<!DOCTYPE", XmlNodeType::DocumentType, 9},
        {"<![CDATA[", XmlNodeType::CDataSection, 9},
        {"<?", XmlNodeType::ProcessingInstruction, 2},
        {"<!--", XmlNodeType::Comment, 4},
        {"</", XmlNodeType::EndElement, 2},
        {"<", XmlNodeType::Element, 1},
    };
    nodeType = XmlNodeType::Text;
    int32_t consumed = 0;
    for (const auto& candidate : openings) {
        if (lookAhead.StartsWith(candidate.opening)) {
            nodeType = candidate.type;
            consumed = candidate.consumed;
            break;
        }
    }
    // Seeking back leaves only the consumed bytes read. For "<a>" the reader returns to 'a'. For
    // "<?xml v", two bytes are kept, so the instruction scanner reads "xml" as the name. Text
    // keeps nothing, so the whole block is read again.
    if (!Back(lookAhead.Length() - consumed))
        return false;

    switch (nodeType) {
    case XmlNodeType::XmlDeclaration:
    case XmlNodeType::ProcessingInstruction:
        ScanInstruction();
        break;
    case XmlNodeType::DocumentType:
        ScanDocumentType();
        break;
    case XmlNodeType::CDataSection:
        ScanCData();
        break;
    case XmlNodeType::Comment:
        ScanComment();
        break;
    case XmlNodeType::EndElement:
        ScanEndElement();
        break;
    case XmlNodeType::Element:
        ScanElement();
        break;
    default:
        ScanText();
        break;
    }
    // A scanner that hit an error leaves the reader in Error, and this Read returns false.
    return readState == ReadState::Reading;
}

// Appends to out and returns false only for an unknown named entity. For example, "a&lt;b" gives
// "a<b", "&;" is dropped, and an '&' with no ';' takes the rest of the text as the entity name.
bool XmlReader::DecodeText(const String& raw, String& out) const
{
    int32_t length = raw.Length();
    int32_t i = 0;
    while (i < length) {
        if (raw[i] != '&') {
            // The text up to the next reference goes over in one piece.
            int32_t end = i + 1;
            while (end < length && raw[end] != '&')
                ++end;
            out.Append(raw.data + i, end - i);
            i = end;
            continue;
        }
        int32_t start = i + 1;
        int32_t end = start;
        while (end < length && raw[end] != ';')
            ++end;
        String entity(start, end - start, raw.data);
        // Steps past the ';' when one was found.
        i = end < length ? end + 1 : end;
        if (entity.Length() == 0)
            continue;
        if (!ResolveEntity(entity, out))
            return false;
    }
    return true;
}

// Numeric references return true even when their value is dropped, so only a name that is not in
// the table fails. For example, "#65" gives 'A', "#x41" gives the same byte, and "#300" adds
// nothing.
bool XmlReader::ResolveEntity(const String& entity, String& out) const
{
    if (entity.Length() >= 2 && entity[0] == '#' && (entity[1] == 'x' || entity[1] == 'X')) {
        // One byte: a single digit, or the first two digits with the rest ignored.
        int32_t digits = entity.Length() - 2;
        if (digits == 0)
            return true;
        int high = HexDigit(entity[2]);
        if (high < 0)
            return true;
        if (digits == 1) {
            out.Append(static_cast<char>(high));
            return true;
        }
        int low = HexDigit(entity[3]);
        if (low >= 0)
            out.Append(static_cast<char>(high * 16 + low));
        return true;
    }
    if (entity.StartsWith('#')) {
        // A negative number is as unusable as one above 255: dropped, not wrapped to a byte.
        int32_t number = 0;
        if (Convert::TryParseInt32(entity.Substring(1), number) && number >= 0 && number <= 255)
            out.Append(static_cast<char>(number));
        return true;
    }
    static const struct
    {
        const char* name;
        char value;
    } namedEntities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"apos", '\''}, {"quot", '"'}};
    for (const auto& named : namedEntities) {
        if (entity.Equals(named.name)) {
            out.Append(named.value);
            return true;
        }
    }
    return false;
}

// Reads up to three bytes, keeps those that form one of the two recognised marks as consumed, and
// seeks back over the rest. For example, a stream starting "<?x" keeps 0 and seeks back 3.
void XmlReader::SkipStartMark()
{
    uint8_t start[3] = {0, 0, 0};
    int32_t count = source->BaseStream()->Read(start, 3);
    if (count <= 0)
        return;
    int32_t keep = 0;
    if (count == 3 && start[0] == 0xEF && start[1] == 0xBB && start[2] == 0xBF)
        keep = 3;
    else if (count >= 2 && start[0] == 0xFF && start[1] == 0xEF)
        keep = 2;
    Back(count - keep);
}

// Returns false at the end of input without changing readState; each scanner decides whether that
// is an error.
bool XmlReader::Next(uint8_t& byte)
{
    return source->Read(byte);
}

// Inside a tag, running out of input is always an error.
bool XmlReader::NextInTag(uint8_t& byte)
{
    if (Next(byte))
        return true;
    readState = ReadState::Error;
    return false;
}

bool XmlReader::Back(int32_t count)
{
    // Seeking by 0 is skipped: a memory stream refuses a seek to its very end.
    if (count <= 0)
        return true;
    // Seeks back relative to the current position; a failed seek turns the reader to Error.
    if (source->BaseStream()->Seek(-count, Stream::SeekCurrent))
        return true;
    readState = ReadState::Error;
    return false;
}

// Nothing of the declaration is kept: name and value stay empty, and input is skipped through the
// first '>'.
void XmlReader::ScanDocumentType()
{
    uint8_t c;
    while (Next(c)) {
        if (c == '>')
            return;
    }
    // Cut inside the construct: a document that ends here is not whole.
    readState = ReadState::Error;
}

// The target goes into name up to the first blank, and the rest goes into value. A quote starts a
// quoted stretch copied to value as it is, so a '?' inside quotes does not close the instruction.
// For example, <?pi a="?>"?> gives name "pi" and value a="?>".
void XmlReader::ScanInstruction()
{
    uint8_t c;
    uint8_t quote = 0;
    bool inValue = false;
    Run nameRun(name);
    Run valueRun(value);
    while (Next(c)) {
        if (quote) {
            valueRun.Add(static_cast<char>(c));
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            valueRun.Add(static_cast<char>(c));
            quote = c;
            continue;
        }
        // A '?' that is not followed by '>' is an error, not data.
        if (c == '?') {
            if (!Next(c) || c != '>')
                readState = ReadState::Error;
            return;
        }
        if (inValue)
            valueRun.Add(static_cast<char>(c));
        else if (c == ' ')  // only a blank, not a tab, ends the target
            inValue = true;
        else
            nameRun.Add(static_cast<char>(c));
    }
    readState = ReadState::Error;
}

void XmlReader::ScanComment()
{
    uint8_t c;
    Run run(value);
    while (Next(c)) {
        if (c == '>') {
            // The flush is needed because the bytes still in the Run have not reached value yet.
            // For example, " x -->" leaves " x --" and then " x ".
            run.Flush();
            if (value.EndsWith("--")) {
                value.RemoveEnd(2);
                return;
            }
        }
        // A '>' that does not close the comment is part of its text.
        run.Add(static_cast<char>(c));
    }
    readState = ReadState::Error;
}

// Line breaks before the name are skipped. The name ends at whitespace (where attributes follow),
// at '>', or at "/>". For example, "br/>" gives name "br" with isEmptyElement set.
void XmlReader::ScanElement()
{
    uint8_t c;
    while (Next(c)) {
        if (name.Length() == 0) {
            if (IsLineBreak(c))
                continue;
            if (!IsNameStartByte(c))
                break;
            name.Append(static_cast<char>(c));
            continue;
        }
        if (IsWhitespaceByte(c)) {
            ScanAttributes();
            return;
        }
        if (c == '>')
            return;
        if (c == '/') {
            if (Next(c) && c == '>') {
                isEmptyElement = 1;
                return;
            }
            break;
        }
        if (!IsNameByte(c))
            break;
        name.Append(static_cast<char>(c));
    }
    // A byte that cannot stand here, or the end of input inside the tag.
    readState = ReadState::Error;
}

// Reads one attribute per pass: a name, optional blanks around '=', and a quoted value that is
// then decoded. For example, a = "x&amp;y" stores a with "x&y". The loop ends at '>' or "/>", or
// when an error is set.
void XmlReader::ScanAttributes()
{
    uint8_t c;
    while (readState == ReadState::Reading) {
        String attributeName;
        String raw;

        // Before a name: blanks, the end of the tag, or the name's first byte.
        for (;;) {
            if (!NextInTag(c))
                return;
            if (IsWhitespaceByte(c))
                continue;
            if (c == '>')
                return;
            if (c == '/') {
                if (Next(c) && c == '>')
                    isEmptyElement = 1;
                else
                    readState = ReadState::Error;
                return;
            }
            if (!IsNameStartByte(c)) {
                readState = ReadState::Error;
                return;
            }
            attributeName.Append(static_cast<char>(c));
            break;
        }

        // The rest of the name, up to '='.
        bool blankSeen = false;
        for (;;) {
            if (!NextInTag(c))
                return;
            if (c == '=')
                break;
            if (IsWhitespaceByte(c)) {
                blankSeen = true;
                continue;
            }
            // A blank followed by another name byte, as in "a b=", is an error.
            if (blankSeen || !IsNameByte(c)) {
                readState = ReadState::Error;
                return;
            }
            attributeName.Append(static_cast<char>(c));
        }

        // The quoted value.
        uint8_t quote = 0;
        for (;;) {
            if (!NextInTag(c))
                return;
            if (IsWhitespaceByte(c))
                continue;
            if (c != '\'' && c != '"') {
                readState = ReadState::Error;
                return;
            }
            quote = c;
            break;
        }
        Run run(raw);
        // The other kind of quote may appear inside the value, for example "it's".
        for (;;) {
            if (!NextInTag(c))
                return;
            if (c == quote)
                break;
            run.Add(static_cast<char>(c));
        }
        // The flush is needed because raw is decoded while the Run still holds its last bytes.
        run.Flush();

        String decoded;
        if (!DecodeText(raw, decoded)) {
            readState = ReadState::Error;
            return;
        }
        attributes.Add(attributeName, decoded);
    }
}

// Takes the name, then allows blanks or tabs before '>', and skips line breaks anywhere. For
// example, "a >" gives "a", while a blank before the name is an error.
void XmlReader::ScanEndElement()
{
    uint8_t c;
    bool blankSeen = false;
    while (Next(c)) {
        if (c == '>')
            return;
        if (IsLineBreak(c))
            continue;
        if (name.Length() == 0) {
            if (!IsNameStartByte(c))
                break;
            name.Append(static_cast<char>(c));
            continue;
        }
        if (c == ' ' || c == '\t') {
            blankSeen = true;
            continue;
        }
        if (blankSeen || !IsNameByte(c))
            break;
        name.Append(static_cast<char>(c));
    }
    readState = ReadState::Error;
}

// matched counts how many bytes of "]]>" have been seen in a row. On a mismatch, those bytes go
// back into the text ahead of the current byte. For example, "a]b]]>" gives "a]b".
void XmlReader::ScanCData()
{
    static const char Terminator[] = "]]>";
    int32_t matched = 0;
    uint8_t c;
    Run run(value);
    while (Next(c)) {
        if (c == static_cast<uint8_t>(Terminator[matched])) {
            if (++matched == 3)
                return;
            continue;
        }
        // With "]]" matched, another ']' shifts the match by one: "x]]]>" holds "x]".
        if (matched == 2 && c == ']') {
            run.Add(']');
            continue;
        }
        for (int32_t i = 0; i < matched; ++i)
            run.Add(Terminator[i]);
        run.Add(static_cast<char>(c));
        matched = 0;
    }
    readState = ReadState::Error;
}

// Ends just before a '<' by seeking back one byte, so the next Read sees the opening. Reaching the
// end of input ends the text without an error, and the next Read then reports EndOfFile.
void XmlReader::ScanText()
{
    String raw;
    uint8_t c;
    Run run(raw);
    while (Next(c)) {
        if (c == '<') {
            if (!Back(1))
                return;
            break;
        }
        run.Add(static_cast<char>(c));
    }
    run.Flush();
    bool whitespaceOnly = true;
    for (int32_t i = 0; i < raw.Length() && whitespaceOnly; ++i)
        whitespaceOnly = IsWhitespaceByte(static_cast<uint8_t>(raw[i]));
    // Whitespace-only text becomes a Whitespace node with its bytes undecoded; any other text is
    // decoded, and an unknown entity sets Error.
    if (whitespaceOnly) {
        nodeType = XmlNodeType::Whitespace;
        value = raw;
        return;
    }
    if (!DecodeText(raw, value))
        readState = ReadState::Error;
}

}  // namespace Xml
}  // namespace Core
