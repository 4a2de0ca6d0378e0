/*
 * Implements a leaf node that holds a processing instruction's target and data. Name returns the
 * target, InnerText returns the data, and WriteTo joins the two with one blank between the
 * delimiters. Appending a child throws, and cloning copies both strings into a new node with the
 * same owner document.
 */
#include "core/xml/XmlProcessingInstruction.h"

namespace Core {
namespace Xml {

XmlProcessingInstruction::XmlProcessingInstruction(const String& target, const String& data,
                                                   XmlDocument* ownerDocument)
    : XmlNode(ownerDocument), target(target), data(data)
{
}

XmlProcessingInstruction::~XmlProcessingInstruction() = default;

XmlNodeType XmlProcessingInstruction::NodeType() const
{
    return XmlNodeType::ProcessingInstruction;
}

const String& XmlProcessingInstruction::Name() const
{
    return target;
}

void XmlProcessingInstruction::WriteTo(String& out) const
{
    out.Append("<?");
    out.Append(target);
    out.Append(' ');
    out.Append(data);
    out.Append("?>");
}

String XmlProcessingInstruction::InnerText() const
{
    return data;
}

XmlNode* XmlProcessingInstruction::AppendChild(XmlNode* child)
{
    ThrowCannotContainNodes();
}

XmlNode* XmlProcessingInstruction::CloneNode(bool deep) const
{
    // The deep flag changes nothing, because this node never has children to copy.
    return new XmlProcessingInstruction(target, data, OwnerDocument());
}

}  // namespace Xml
}  // namespace Core
