#include "core/xml/XmlText.h"

namespace Core {
namespace Xml {

XmlText::XmlText(const String& value, XmlDocument* ownerDocument) : XmlCharacterData(value, ownerDocument) {}

XmlText::~XmlText() = default;

XmlNodeType XmlText::NodeType() const
{
    return XmlNodeType::Text;
}

const String& XmlText::Name() const
{
    // Never destroyed, so it stays valid for code that still runs while the process exits.
    static const String* const name = new String("#text");
    return *name;
}

XmlNode* XmlText::CloneNode(bool deep) const
{
    return new XmlText(StoredValue(), OwnerDocument());
}

}  // namespace Xml
}  // namespace Core
