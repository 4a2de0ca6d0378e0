#include "core/xml/XmlAttributeCollection.h"

#include "core/String.h"
#include "core/xml/XmlAttribute.h"

namespace Core {
namespace Xml {

XmlAttributeCollection::XmlAttributeCollection(XmlElement* ownerElement) : ownerElement(ownerElement) {}

XmlAttributeCollection::~XmlAttributeCollection()
{
    for (Collection<XmlAttribute*>::Node* node = attributes.head; node; node = node->next)
        delete node->value;
    attributes.Clear();
}

int32_t XmlAttributeCollection::Count() const
{
    return attributes.Count();
}

void XmlAttributeCollection::SetNamedItem(XmlAttribute* attribute)
{
    if (!attribute)
        return;
    XmlAttribute* existing = GetNamedItem(attribute->Name());
    if (existing) {
        attributes.Remove(existing);
        // Setting an attribute that is already here only moves it; deleting it would
        // leave the collection holding a freed node.
        if (existing != attribute)
            delete existing;
    }
    attributes.Add(attribute);
}

XmlAttribute* XmlAttributeCollection::GetNamedItem(const char* name) const
{
    if (!name)
        return nullptr;
    for (Collection<XmlAttribute*>::Node* node = attributes.head; node; node = node->next) {
        if (node->value->Name().Equals(name, false))
            return node->value;
    }
    return nullptr;
}

XmlAttribute* XmlAttributeCollection::GetNamedItem(const String& name) const
{
    return GetNamedItem(name.data);
}

XmlAttribute* XmlAttributeCollection::Item(int32_t index) const
{
    if (index < 0)
        return nullptr;
    for (Collection<XmlAttribute*>::Node* node = attributes.head; node; node = node->next) {
        if (index == 0)
            return node->value;
        --index;
    }
    return nullptr;
}

}  // namespace Xml
}  // namespace Core
