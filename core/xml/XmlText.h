#ifndef CORE_XML_XMLTEXT_H
#define CORE_XML_XMLTEXT_H

#include "core/String.h"
#include "core/xml/XmlCharacterData.h"

namespace Core {
namespace Xml {

// A run of character data; stored unescaped, written escaped.
class XmlText : public XmlCharacterData
{
public:
    XmlText(const String& value, XmlDocument* ownerDocument);
    ~XmlText() override;

    XmlNodeType NodeType() const override;
    // "#text".
    const String& Name() const override;
    XmlNode* CloneNode(bool deep) const override;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLTEXT_H
