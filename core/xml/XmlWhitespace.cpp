#include "core/xml/XmlWhitespace.h"

#include <cstdint>

#include "core/xml/XmlName.h"

namespace Core {
namespace Xml {

XmlWhitespace::XmlWhitespace(const String& value, XmlDocument* ownerDocument)
    : XmlCharacterData(value, ownerDocument)
{
}

XmlWhitespace::~XmlWhitespace() = default;

XmlNodeType XmlWhitespace::NodeType() const
{
    return XmlNodeType::Whitespace;
}

const String& XmlWhitespace::Name() const
{
    // Never destroyed, so it stays valid for code that still runs while the process exits.
    static const String* const name = new String("#whitespace");
    return *name;
}

void XmlWhitespace::WriteTo(String& out) const
{
    // Raw, not escaped: "&#13;&#10;" would read back as text, not whitespace, and a
    // document saved with its layout could then not load again.
    // A node built directly around other bytes is escaped as text would be.
    const String& value = StoredValue();
    for (int i = 0; i < value.Length(); ++i) {
        if (!IsWhitespaceByte(static_cast<uint8_t>(value[i]))) {
            out.Append(EscapeText(value));
            return;
        }
    }
    out.Append(value);
}

XmlNode* XmlWhitespace::CloneNode(bool deep) const
{
    return new XmlWhitespace(StoredValue(), OwnerDocument());
}

}  // namespace Xml
}  // namespace Core
