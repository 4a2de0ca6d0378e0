#include "core/xml/XmlCharacterData.h"

#include <cstdint>

namespace Core {
namespace Xml {

XmlCharacterData::XmlCharacterData(const String& value, XmlDocument* ownerDocument)
    : XmlNode(ownerDocument), value(value)
{
}

XmlCharacterData::~XmlCharacterData() = default;

void XmlCharacterData::WriteTo(String& out) const
{
    out.Append(EscapeText(value));
}

String XmlCharacterData::InnerText() const
{
    return EscapeText(value);
}

XmlNode* XmlCharacterData::AppendChild(XmlNode* child)
{
    ThrowCannotContainNodes();
}

String XmlCharacterData::Value() const
{
    return value;
}

String XmlCharacterData::EscapeText(const String& text)
{
    String escaped;
    escaped.Reserve(text.Length());
    for (int i = 0; i < text.Length(); ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c < 32)
            escaped.Append(String::Format("&#%u;", static_cast<unsigned>(c)));
        else if (c == '&')
            escaped.Append("&amp;");
        else if (c == '<')
            escaped.Append("&lt;");
        else if (c == '>')
            escaped.Append("&gt;");
        else
            escaped.Append(static_cast<char>(c));
    }
    return escaped;
}

}  // namespace Xml
}  // namespace Core
