/*
 * Builds, copies, loads and saves a document tree, and makes the nodes that go into it. Load walks
 * an XmlReader and keeps a cursor on the innermost open element. Each node read is made by a
 * Create factory and handed to AppendOrDelete, which appends it to the cursor or deletes it, while
 * start and end tags move the cursor down and up. Every top-level insertion first passes
 * CheckTopLevel, whose throws Load catches and turns into false. Copying deep-clones each child of
 * the source and re-points the clone at this document, so the copy shares no node with the source.
 */
#include "core/xml/XmlDocument.h"

#include <memory>

#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/InvalidOperationException.h"
#include "core/MemoryStream.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlCDataSection.h"
#include "core/xml/XmlComment.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlName.h"
#include "core/xml/XmlProcessingInstruction.h"
#include "core/xml/XmlReader.h"
#include "core/xml/XmlText.h"
#include "core/xml/XmlWhitespace.h"

namespace Core {
namespace Xml {

namespace {

// Appends a node made by a factory, or deletes it when the append throws or is refused.
// Answers the appended node or null.
XmlNode* AppendOrDelete(XmlNode* parent, XmlNode* node)
{
    // The guard deletes the node both when AppendChild throws (as CheckTopLevel does for a second
    // element) and when it answers null; only a successful append releases it to the parent.
    std::unique_ptr<XmlNode> guard(node);
    if (!node || !parent->AppendChild(node))
        return nullptr;
    return guard.release();
}

}  // namespace

XmlDocument::XmlDocument() : XmlNode(nullptr), PreserveWhitespace(0) {}

XmlDocument::XmlDocument(const XmlDocument& other)
    : XmlNode(nullptr), PreserveWhitespace(other.PreserveWhitespace)
{
    // Only the children and the flag are copied; the base starts with no owner document.
    CopyChildrenFrom(other);
}

XmlDocument& XmlDocument::operator=(const XmlDocument& other)
{
    // Without this check DeleteChildren would empty other before it is copied, leaving the
    // document empty.
    if (this == &other)
        return *this;
    DeleteChildren();
    PreserveWhitespace = other.PreserveWhitespace;
    CopyChildrenFrom(other);
    return *this;
}

XmlDocument::~XmlDocument() = default;

XmlNodeType XmlDocument::NodeType() const
{
    return XmlNodeType::Document;
}

const String& XmlDocument::Name() const
{
    // Never destroyed, so it stays valid for code that still runs while the process exits.
    static const String* const name = new String("#document");
    return *name;
}

void XmlDocument::WriteTo(String& out) const
{
    for (XmlNode* child = FirstChild(); child; child = child->NextSibling())
        child->WriteTo(out);
}

String XmlDocument::InnerText() const
{
    String text;
    for (XmlNode* child = FirstChild(); child; child = child->NextSibling())
        text.Append(child->InnerText());
    return text;
}

XmlNode* XmlDocument::AppendChild(XmlNode* child)
{
    if (!child)
        return nullptr;
    // Unlike the other insertions, no node is left out of the check and CanTake is not asked, so
    // nodes of another document are accepted.
    CheckTopLevel(child, nullptr, nullptr);
    return XmlNode::AppendChild(child);
}

XmlNode* XmlDocument::InsertBefore(XmlNode* newChild, XmlNode* refChild)
{
    // Refusals first, so that a refused insertion answers null rather than throwing.
    if (!refChild || !newChild || !IsChild(refChild) || newChild == refChild || !CanTake(newChild, false))
        return nullptr;
    // newChild is passed as ignored, so moving the document's own element to another position does
    // not count as adding a second element.
    CheckTopLevel(newChild, newChild, nullptr);
    return XmlNode::InsertBefore(newChild, refChild);
}

XmlNode* XmlDocument::InsertAfter(XmlNode* newChild, XmlNode* refChild)
{
    if (!refChild || !newChild || !IsChild(refChild) || newChild == refChild || !CanTake(newChild, false))
        return nullptr;
    CheckTopLevel(newChild, newChild, nullptr);
    return XmlNode::InsertAfter(newChild, refChild);
}

XmlNode* XmlDocument::PrependChild(XmlNode* child)
{
    if (!CanTake(child, false))
        return nullptr;
    CheckTopLevel(child, child, nullptr);
    return XmlNode::PrependChild(child);
}

XmlNode* XmlDocument::ReplaceChild(XmlNode* newChild, XmlNode* oldChild)
{
    if (!CanTake(newChild, false) || !oldChild || !IsChild(oldChild) || newChild == oldChild)
        return nullptr;
    // oldChild is passed as replaced, so swapping the document element for another element, as in
    // ReplaceChild(newRoot, DocumentElement()), is allowed.
    CheckTopLevel(newChild, newChild, oldChild);
    return XmlNode::ReplaceChild(newChild, oldChild);
}

XmlNode* XmlDocument::CloneNode(bool deep) const
{
    // Held in a unique_ptr so that a throw while copying children deletes the half-built clone.
    std::unique_ptr<XmlDocument> clone(new XmlDocument());
    clone->PreserveWhitespace = PreserveWhitespace;
    // A shallow clone is an empty document that keeps only PreserveWhitespace.
    if (deep)
        clone->CopyChildrenFrom(*this);
    return clone.release();
}

bool XmlDocument::Load(XmlReader& reader)
{
    // This runs before the source check, so a load that cannot open its input still leaves the
    // document empty.
    DeleteChildren();
    if (!reader.HasSource())
        return false;
    // The innermost open element; every node read is appended to it.
    XmlNode* current = this;
    try {
        while (reader.Read()) {
            switch (reader.NodeType()) {
            case XmlNodeType::CDataSection:
                AppendOrDelete(current, CreateCDataSection(reader.Value()));
                break;
            case XmlNodeType::Comment:
                AppendOrDelete(current, CreateComment(reader.Value()));
                break;
            case XmlNodeType::Element: {
                // Taken while the reader still stands on the element, before the attribute loop
                // moves it.
                bool empty = reader.IsEmptyElement();
                XmlElement* element = CreateElement(reader.Name());
                // An invalid name gives no element and its attributes are skipped, but its
                // children are still read and land in current.
                if (!element)
                    break;
                // A repeated attribute name replaces the earlier value.
                for (bool more = reader.MoveToFirstAttribute(); more; more = reader.MoveToNextAttribute())
                    element->SetAttribute(reader.Name(), reader.Value());
                // Attributes are set before the append, so a refused element is deleted together
                // with them. An empty element such as <a/> never becomes current, because no end
                // tag will close it.
                if (AppendOrDelete(current, element) && !empty)
                    current = element;
                break;
            }
            case XmlNodeType::EndElement:
                // An end tag that does not match the open element is skipped. For "<a><b></a>" the
                // </a> leaves current at b, and the load ends false.
                if (current != this && reader.Name().Equals(current->Name()))
                    current = current->ParentNode();
                break;
            case XmlNodeType::ProcessingInstruction:
                AppendOrDelete(current, CreateProcessingInstruction(reader.Name(), reader.Value()));
                break;
            case XmlNodeType::Text:
                AppendOrDelete(current, CreateTextNode(reader.Value()));
                break;
            case XmlNodeType::Whitespace:
                // Otherwise whitespace-only text is dropped at every depth.
                if (PreserveWhitespace != 0)
                    AppendOrDelete(current, CreateWhitespace(reader.Value()));
                break;
            default:
                // The declaration and the document type leave no node.
                break;
            }
        }
    } catch (const Exception&) {
        return false;
    } catch (...) {
        return false;
    }
    // Malformed input is a failed load, though the part read so far stays in the tree:
    // callers such as the configuration store then try another form of the file. So is
    // input that ends inside an element, as a file cut short by a failed write or download.
    if (reader.State() == ReadState::Error)
        return false;
    // True only when every opened element was closed and current is back at the document.
    return current == this;
}

bool XmlDocument::Load(Stream* stream)
{
    XmlReader reader(stream);
    return Load(reader);
}

bool XmlDocument::Load(const String& path)
{
    XmlReader reader(path);
    return Load(reader);
}

bool XmlDocument::LoadXml(const String& text)
{
    // Read-only and in place: the stream never writes to or frees the String's bytes.
    MemoryStream stream(text.data, text.Length());
    return Load(&stream);
}

bool XmlDocument::Save(Stream* stream) const
{
    return WriteTo(stream);
}

bool XmlDocument::Save(const String& path) const
{
    FileStream* stream = nullptr;
    // The file stream throws a plain character string when the file cannot be created.
    try {
        // CREATE_ALWAYS creates the file or truncates it, and share mode 0 keeps other openers out
        // while it is written.
        stream = new FileStream(path, GENERIC_WRITE, CREATE_ALWAYS, 0);
    } catch (...) {
        return false;
    }
    bool written = WriteTo(stream);
    // Closed and deleted whatever WriteTo answered, so a short write still releases the file.
    stream->Close();
    delete stream;
    return written;
}

XmlElement* XmlDocument::DocumentElement() const
{
    for (XmlNode* child = FirstChild(); child; child = child->NextSibling()) {
        // The top-level rules allow a single element, and the first one found is answered.
        if (child->NodeType() == XmlNodeType::Element)
            return static_cast<XmlElement*>(child);
    }
    return nullptr;
}

XmlElement* XmlDocument::CreateElement(const String& name)
{
    // An invalid name answers null rather than throwing; Load relies on this and skips the
    // element.
    return IsValidName(name) ? new XmlElement(name, this) : nullptr;
}

XmlAttribute* XmlDocument::CreateAttribute(const String& name)
{
    return IsValidName(name) ? new XmlAttribute(name, this) : nullptr;
}

XmlText* XmlDocument::CreateTextNode(const String& text)
{
    // String(text.data) copies only up to the first NUL, so "a\0b" becomes "a".
    return new XmlText(String(text.data), this);
}

XmlCDataSection* XmlDocument::CreateCDataSection(const String& text)
{
    return new XmlCDataSection(text, this);
}

XmlComment* XmlDocument::CreateComment(const String& text)
{
    return new XmlComment(text, this);
}

XmlProcessingInstruction* XmlDocument::CreateProcessingInstruction(const String& target, const String& data)
{
    // Only the target is checked; data is kept as given.
    return IsValidName(target) ? new XmlProcessingInstruction(target, data, this) : nullptr;
}

XmlWhitespace* XmlDocument::CreateWhitespace(const String& text)
{
    // For the empty string the loop does not run, so "" is accepted.
    for (int32_t i = 0; i < text.Length(); ++i) {
        if (!IsWhitespaceByte(static_cast<uint8_t>(text[i])))
            return nullptr;
    }
    return new XmlWhitespace(text, this);
}

void XmlDocument::CheckTopLevel(const XmlNode* child, const XmlNode* ignored, const XmlNode* replaced) const
{
    // Only elements and text are checked; every other kind may stand at the top level in any
    // number.
    if (child->NodeType() == XmlNodeType::Element) {
        for (XmlNode* node = FirstChild(); node; node = node->NextSibling()) {
            // Example: for a document holding <a/>, ReplaceChild(<b/>, a) passes a as replaced, so
            // a is skipped and nothing throws.
            if (node->NodeType() == XmlNodeType::Element && node != ignored && node != replaced)
                throw InvalidOperationException("This document already has a 'DocumentElement' node.");
        }
    } else if (child->NodeType() == XmlNodeType::Text) {
        throw InvalidOperationException(
            "The specified node cannot be inserted as the valid child of this node, "
            "because the specified node is the wrong type.");
    }
}

void XmlDocument::CopyChildrenFrom(const XmlDocument& other)
{
    for (XmlNode* child = other.FirstChild(); child; child = child->NextSibling()) {
        XmlNode* copy = child->CloneNode(true);
        // The copy must not point back at other: other may be a temporary that dies first.
        SetOwnerDocument(copy, this);
        // AppendOrDelete deletes the copy if this document refuses it.
        AppendOrDelete(this, copy);
    }
}

}  // namespace Xml
}  // namespace Core
