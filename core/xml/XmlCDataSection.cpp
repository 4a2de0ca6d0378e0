#include "core/xml/XmlCDataSection.h"

namespace Core {
namespace Xml {

XmlCDataSection::XmlCDataSection(const String& value, XmlDocument* ownerDocument)
    : XmlCharacterData(value, ownerDocument)
{
}

XmlCDataSection::~XmlCDataSection() = default;

XmlNodeType XmlCDataSection::NodeType() const
{
    return XmlNodeType::CDataSection;
}

const String& XmlCDataSection::Name() const
{
    // Never destroyed, so it stays valid for code that still runs while the process exits.
    static const String* const name = new String("#cdata-section");
    return *name;
}

void XmlCDataSection::WriteTo(String& out) const
{
    out.Append("<![CDATA[");
    out.Append(StoredValue());
    out.Append("]]>");
}

XmlNode* XmlCDataSection::CloneNode(bool deep) const
{
    return new XmlCDataSection(StoredValue(), OwnerDocument());
}

}  // namespace Xml
}  // namespace Core
