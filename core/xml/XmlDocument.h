#ifndef CORE_XML_XMLDOCUMENT_H
#define CORE_XML_XMLDOCUMENT_H

#include <cstdint>

#include "core/String.h"
#include "core/xml/XmlNode.h"

namespace Core {

class Stream;

namespace Xml {

class XmlAttribute;
class XmlCDataSection;
class XmlComment;
class XmlElement;
class XmlProcessingInstruction;
class XmlReader;
class XmlText;
class XmlWhitespace;

// The root of a tree and the factory of its nodes. A document holds at most one element
// and no text node at its top level (whitespace, comments, CDATA and processing
// instructions are allowed); the insertions throw Core::InvalidOperationException
// otherwise. A copy (copy construction, operator=, CloneNode(true)) owns all its nodes.
class XmlDocument : public XmlNode
{
public:
    XmlDocument();
    XmlDocument(const XmlDocument& other);
    // Deletes own children, then copies other's PreserveWhitespace and children.
    XmlDocument& operator=(const XmlDocument& other);
    ~XmlDocument() override;

    XmlNodeType NodeType() const override;
    // "#document".
    const String& Name() const override;
    // The children's markup, nothing else: no declaration is written.
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    String InnerText() const override;
    // Throws InvalidOperationException "This document already has a 'DocumentElement'
    // node." for a second element and "The specified node cannot be inserted as the valid
    // child of this node, because the specified node is the wrong type." for a text node.
    // Takes nodes of any document; null gives null.
    XmlNode* AppendChild(XmlNode* child) override;
    // As AppendChild, but only for nodes this document made (or owns after a copy).
    XmlNode* InsertBefore(XmlNode* newChild, XmlNode* refChild) override;
    XmlNode* InsertAfter(XmlNode* newChild, XmlNode* refChild) override;
    XmlNode* PrependChild(XmlNode* child) override;
    XmlNode* ReplaceChild(XmlNode* newChild, XmlNode* oldChild) override;
    // The copy belongs to no one but the caller, and every node in it to the copy.
    XmlNode* CloneNode(bool deep) const override;

    // Every Load deletes the document's children first, then builds the tree from the
    // markup. False when the input cannot be opened, is malformed or ends inside an
    // element (the part read so far stays in the document), or breaks the document rules
    // (two top-level elements, text at the top level). Nothing is thrown. End tags close the open element
    // whose name they match ignoring case; other end tags are ignored. Whitespace-only text is kept only when
    // PreserveWhitespace is non-zero.
    virtual bool Load(XmlReader& reader);
    // The caller's stream is read from position 0 and stays open.
    virtual bool Load(Stream* stream);
    virtual bool Load(const String& path);
    // Parses the String's bytes in place.
    virtual bool LoadXml(const String& text);

    // Writes the markup with one Write call. False when the stream is null or the write
    // fell short.
    bool Save(Stream* stream) const;
    // Replaces the file (no sharing while it is written). False when it cannot be created
    // or the write fell short.
    bool Save(const String& path) const;

    // The first element child, or null.
    XmlElement* DocumentElement() const;

    // Factories: the node belongs to this document but to the caller until it is
    // inserted. Null for an invalid name (see IsValidName).
    XmlElement* CreateElement(const String& name);
    XmlAttribute* CreateAttribute(const String& name);
    // The text up to its first NUL.
    XmlText* CreateTextNode(const String& text);
    XmlCDataSection* CreateCDataSection(const String& text);
    XmlComment* CreateComment(const String& text);
    XmlProcessingInstruction* CreateProcessingInstruction(const String& target, const String& data);
    // Null when text holds anything but space, tab, CR and LF; "" is accepted.
    XmlWhitespace* CreateWhitespace(const String& text);

    // Non-zero: Load keeps whitespace-only text as XmlWhitespace nodes, so a saved
    // document keeps its layout. 0 after construction.
    int32_t PreserveWhitespace;

private:
    // Throws when child may not stand at the top level. The ignored nodes do not count
    // as the existing element (a node being moved, a node being replaced).
    void CheckTopLevel(const XmlNode* child, const XmlNode* ignored, const XmlNode* replaced) const;
    // Appends deep copies of other's children, owned by this document.
    void CopyChildrenFrom(const XmlDocument& other);
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLDOCUMENT_H
