#ifndef CORE_XML_XMLPROCESSINGINSTRUCTION_H
#define CORE_XML_XMLPROCESSINGINSTRUCTION_H

#include "core/String.h"
#include "core/xml/XmlNode.h"

namespace Core {
namespace Xml {

// A processing instruction: <?target data?>.
class XmlProcessingInstruction : public XmlNode
{
public:
    // The target is stored unchecked; XmlDocument::CreateProcessingInstruction validates it.
    XmlProcessingInstruction(const String& target, const String& data, XmlDocument* ownerDocument);
    ~XmlProcessingInstruction() override;

    XmlNodeType NodeType() const override;
    // The target.
    const String& Name() const override;
    // "<?" target " " data "?>", so empty data gives "<?target ?>".
    void WriteTo(String& out) const override;
    using XmlNode::WriteTo;
    // The data.
    String InnerText() const override;
    // Throws Core::InvalidOperationException "The current node cannot contain other nodes.".
    XmlNode* AppendChild(XmlNode* child) override;
    XmlNode* CloneNode(bool deep) const override;

    const String& Target() const { return target; }
    const String& Data() const { return data; }

private:
    String target;
    String data;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLPROCESSINGINSTRUCTION_H
