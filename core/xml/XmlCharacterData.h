#ifndef CORE_XML_XMLCHARACTERDATA_H
#define CORE_XML_XMLCHARACTERDATA_H

#include "core/String.h"
#include "core/xml/XmlNode.h"

namespace Core {
namespace Xml {

// The text-holding leaves (text, CDATA, whitespace): the text is stored unescaped. They
// cannot hold children: AppendChild throws InvalidOperationException.
class XmlCharacterData : public XmlNode
{
public:
    ~XmlCharacterData() override;

    // The escaped value (EscapeText).
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    String InnerText() const override;
    // Throws Core::InvalidOperationException "The current node cannot contain other nodes.".
    XmlNode* AppendChild(XmlNode* child) override;

    // The text as stored: what callers read text content with.
    virtual String Value() const;

    // Bytes below 32 as "&#n;" with the decimal value, '&' as "&amp;", '<' as "&lt;",
    // '>' as "&gt;"; every other byte unchanged.
    static String EscapeText(const String& text);

protected:
    XmlCharacterData(const String& value, XmlDocument* ownerDocument);

    const String& StoredValue() const { return value; }

private:
    String value;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLCHARACTERDATA_H
