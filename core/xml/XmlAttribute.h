#ifndef CORE_XML_XMLATTRIBUTE_H
#define CORE_XML_XMLATTRIBUTE_H

#include "core/String.h"
#include "core/xml/XmlNode.h"

namespace Core {
namespace Xml {

// A name and value pair of an element. Attributes live in their element's
// XmlAttributeCollection, not in its child list, and have no parent.
class XmlAttribute : public XmlNode
{
public:
    // The name is stored unchecked; XmlDocument::CreateAttribute validates it.
    XmlAttribute(const String& name, XmlDocument* ownerDocument);
    ~XmlAttribute() override;

    XmlNodeType NodeType() const override;
    const String& Name() const override;
    // name="value", with '&', '<' and '"' escaped in the value.
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    // The value as stored.
    String InnerText() const override;
    XmlNode* CloneNode(bool deep) const override;

    const String& Value() const { return value; }
    // Always true.
    bool SetValue(const String& newValue);

private:
    String name;
    String value;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLATTRIBUTE_H
