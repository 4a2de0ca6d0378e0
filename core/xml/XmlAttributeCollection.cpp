/*
 * Keeps an element's attributes in a vector in insertion order, with a map from name to slot for
 * lookup. Setting a name already present empties its old slot and appends the attribute, so a
 * replaced name moves to the end. Empty slots are counted as gaps, and Compact removes them and
 * renumbers the map. It runs when gaps outnumber live attributes and before any lookup by
 * position. The destructor deletes every attribute still held.
 */
#include "core/xml/XmlAttributeCollection.h"

#include "core/String.h"
#include "core/xml/XmlAttribute.h"

namespace Core {
namespace Xml {

namespace {

std::string Key(const String& name)
{
    // Copies by length; a name with null data gives the empty key.
    return std::string(name.data ? name.data : "", static_cast<size_t>(name.Length()));
}

}  // namespace

XmlAttributeCollection::XmlAttributeCollection(XmlElement* ownerElement) : ownerElement(ownerElement), gaps(0)
{
}

XmlAttributeCollection::~XmlAttributeCollection()
{
    for (XmlAttribute* attribute : items)
        delete attribute;
}

int32_t XmlAttributeCollection::Count() const
{
    // Emptied slots stay in items until compaction, so they are subtracted.
    return static_cast<int32_t>(items.size()) - gaps;
}

void XmlAttributeCollection::SetNamedItem(XmlAttribute* attribute)
{
    if (!attribute)
        return;
    std::string key = Key(attribute->Name());
    auto found = index.find(key);
    if (found != index.end()) {
        XmlAttribute* existing = items[found->second];
        items[found->second] = nullptr;
        ++gaps;
        // Setting an attribute that is already here only moves it; deleting it would
        // leave the collection holding a freed node.
        if (existing != attribute)
            delete existing;
        // The name now points at the slot about to be appended.
        found->second = items.size();
    } else {
        index.emplace(std::move(key), items.size());
    }
    items.push_back(attribute);
    // Gaps never outnumber the attributes, so replacing the same few names stays bounded.
    if (gaps > Count())
        Compact();
}

XmlAttribute* XmlAttributeCollection::GetNamedItem(const char* name) const
{
    if (!name)
        return nullptr;
    auto found = index.find(std::string(name));
    return found != index.end() ? items[found->second] : nullptr;
}

XmlAttribute* XmlAttributeCollection::GetNamedItem(const String& name) const
{
    // A String with null data goes through as a null pointer and finds nothing.
    return GetNamedItem(name.data);
}

XmlAttribute* XmlAttributeCollection::Item(int32_t index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    // Positions must match Count, so gaps are squeezed out first; Compact is const and changes the
    // mutable vector and map.
    if (gaps > 0)
        Compact();
    return items[static_cast<size_t>(index)];
}

void XmlAttributeCollection::Compact() const
{
    size_t kept = 0;
    for (XmlAttribute* attribute : items) {
        if (!attribute)
            continue;
        // Each surviving name is renumbered to its new slot before the vector shrinks.
        index[Key(attribute->Name())] = kept;
        items[kept++] = attribute;
    }
    items.resize(kept);
    gaps = 0;
}

}  // namespace Xml
}  // namespace Core
