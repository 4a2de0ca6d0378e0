#ifndef CORE_XML_XMLCOMMENT_H
#define CORE_XML_XMLCOMMENT_H

#include "core/String.h"
#include "core/xml/XmlNode.h"

namespace Core {
namespace Xml {

// A comment; its text is stored and written as it is.
class XmlComment : public XmlNode
{
public:
    XmlComment(const String& text, XmlDocument* ownerDocument);
    ~XmlComment() override;

    XmlNodeType NodeType() const override;
    // "#comment".
    const String& Name() const override;
    // <!--text-->
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    // The text as stored.
    String InnerText() const override;
    // Throws Core::InvalidOperationException "The current node cannot contain other nodes.".
    XmlNode* AppendChild(XmlNode* child) override;
    XmlNode* CloneNode(bool deep) const override;

    const String& Text() const { return text; }

private:
    String text;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLCOMMENT_H
