#ifndef CORE_XML_XMLWHITESPACE_H
#define CORE_XML_XMLWHITESPACE_H

#include "core/String.h"
#include "core/xml/XmlCharacterData.h"

namespace Core {
namespace Xml {

// Whitespace-only text (space, tab, CR, LF), kept when a document loads with
// PreserveWhitespace and written back byte for byte.
class XmlWhitespace : public XmlCharacterData
{
public:
    XmlWhitespace(const String& value, XmlDocument* ownerDocument);
    ~XmlWhitespace() override;

    XmlNodeType NodeType() const override;
    // "#whitespace".
    const String& Name() const override;
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    XmlNode* CloneNode(bool deep) const override;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLWHITESPACE_H
