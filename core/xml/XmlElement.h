#ifndef CORE_XML_XMLELEMENT_H
#define CORE_XML_XMLELEMENT_H

#include "core/String.h"
#include "core/xml/XmlNode.h"

namespace Core {
namespace Xml {

class XmlAttributeCollection;

// An element: a name, its attributes in order, and its child nodes.
class XmlElement : public XmlNode
{
public:
    // The name is stored unchecked; XmlDocument::CreateElement validates it.
    XmlElement(const String& name, XmlDocument* ownerDocument);
    ~XmlElement() override;

    XmlNodeType NodeType() const override;
    const String& Name() const override;
    // <name attrs>children</name>, or <name attrs /> without children.
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    String InnerText() const override;
    // Copies the attributes whatever deep says; deep also copies the children.
    XmlNode* CloneNode(bool deep) const override;

    // Owned by this element.
    XmlAttributeCollection* Attributes() const { return attributes; }
    // The value of the attribute named name exactly (case-sensitive), or an empty String.
    String GetAttribute(const char* name) const;
    String GetAttribute(const String& name) const;
    // Sets (or replaces, moving it to the end) the attribute name. Name and value are
    // taken up to their first NUL. An invalid name adds nothing and reports nothing.
    void SetAttribute(const String& name, const String& value);
    void SetAttribute(const char* name, const String& value);
    void SetAttribute(const char* name, const char* value);

private:
    // "<name", the attributes, then " />" when empty, else ">".
    void WriteStartTag(String& out, bool empty) const;
    // A new element with this name, owner document and attributes, without children.
    XmlElement* CloneWithoutChildren() const;

    String name;
    XmlAttributeCollection* attributes;  // owned
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLELEMENT_H
