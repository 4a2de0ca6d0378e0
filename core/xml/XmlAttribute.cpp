#include "core/xml/XmlAttribute.h"

namespace Core {
namespace Xml {

XmlAttribute::XmlAttribute(const String& name, XmlDocument* ownerDocument)
    : XmlNode(ownerDocument), name(name)
{
}

XmlAttribute::~XmlAttribute() = default;

XmlNodeType XmlAttribute::NodeType() const
{
    return XmlNodeType::Attribute;
}

const String& XmlAttribute::Name() const
{
    return name;
}

void XmlAttribute::WriteTo(String& out) const
{
    out.Append(name);
    out.Append("=\"");
    // '&' and '<' are escaped besides the quote: a URL with a query string ("a=1&b=2")
    // written raw would not load again, here or in any other reader.
    for (int i = 0; i < value.Length(); ++i) {
        char c = value[i];
        switch (c) {
        case '"':
            out.Append("&quot;");
            break;
        case '&':
            out.Append("&amp;");
            break;
        case '<':
            out.Append("&lt;");
            break;
        default:
            out.Append(c);
            break;
        }
    }
    out.Append('"');
}

String XmlAttribute::InnerText() const
{
    return value;
}

XmlNode* XmlAttribute::CloneNode(bool deep) const
{
    XmlAttribute* clone = new XmlAttribute(name, OwnerDocument());
    clone->value = value;
    return clone;
}

bool XmlAttribute::SetValue(const String& newValue)
{
    value = newValue;
    return true;
}

}  // namespace Xml
}  // namespace Core
