#include "core/xml/XmlElement.h"

#include <memory>

#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlName.h"

namespace Core {
namespace Xml {

XmlElement::XmlElement(const String& name, XmlDocument* ownerDocument)
    : XmlNode(ownerDocument), name(name), attributes(new XmlAttributeCollection(this))
{
}

XmlElement::~XmlElement()
{
    delete attributes;
}

XmlNodeType XmlElement::NodeType() const
{
    return XmlNodeType::Element;
}

const String& XmlElement::Name() const
{
    return name;
}

void XmlElement::WriteTo(String& out) const
{
    out.Append('<');
    out.Append(name);
    for (int32_t i = 0; i < attributes->Count(); ++i) {
        out.Append(' ');
        attributes->Item(i)->WriteTo(out);
    }
    if (!FirstChild()) {
        out.Append(" />");
        return;
    }
    out.Append('>');
    for (XmlNode* child = FirstChild(); child; child = child->NextSibling())
        child->WriteTo(out);
    out.Append("</");
    out.Append(name);
    out.Append('>');
}

String XmlElement::InnerText() const
{
    String text;
    for (XmlNode* child = FirstChild(); child; child = child->NextSibling())
        text.Append(child->InnerText());
    return text;
}

XmlNode* XmlElement::CloneNode(bool deep) const
{
    std::unique_ptr<XmlElement> clone(new XmlElement(name, OwnerDocument()));
    for (int32_t i = 0; i < attributes->Count(); ++i) {
        XmlAttribute* attribute = attributes->Item(i);
        clone->SetAttribute(attribute->Name(), attribute->Value());
    }
    if (deep) {
        for (XmlNode* child = FirstChild(); child; child = child->NextSibling()) {
            std::unique_ptr<XmlNode> childClone(child->CloneNode(true));
            if (clone->AppendChild(childClone.get()))
                childClone.release();
        }
    }
    return clone.release();
}

String XmlElement::GetAttribute(const char* name) const
{
    XmlAttribute* attribute = attributes->GetNamedItem(name);
    return attribute ? attribute->Value() : String();
}

String XmlElement::GetAttribute(const String& name) const
{
    return GetAttribute(name.data);
}

void XmlElement::SetAttribute(const String& name, const String& value)
{
    SetAttribute(name.data, value.data);
}

void XmlElement::SetAttribute(const char* name, const String& value)
{
    SetAttribute(name, value.data);
}

void XmlElement::SetAttribute(const char* name, const char* value)
{
    String attributeName(name);
    XmlDocument* owner = OwnerDocument();
    XmlAttribute* attribute = nullptr;
    if (owner)
        attribute = owner->CreateAttribute(attributeName);
    else if (IsValidName(attributeName))
        attribute = new XmlAttribute(attributeName, nullptr);  // an element made outside any document
    if (!attribute)
        return;
    attribute->SetValue(String(value));
    attributes->SetNamedItem(attribute);
}

}  // namespace Xml
}  // namespace Core
