#ifndef CORE_XML_XMLCDATASECTION_H
#define CORE_XML_XMLCDATASECTION_H

#include "core/String.h"
#include "core/xml/XmlCharacterData.h"

namespace Core {
namespace Xml {

// A CDATA section: its text is written verbatim between "<![CDATA[" and "]]>".
class XmlCDataSection : public XmlCharacterData
{
public:
    XmlCDataSection(const String& value, XmlDocument* ownerDocument);
    ~XmlCDataSection() override;

    XmlNodeType NodeType() const override;
    // "#cdata-section".
    const String& Name() const override;
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    XmlNode* CloneNode(bool deep) const override;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLCDATASECTION_H
