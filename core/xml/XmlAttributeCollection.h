#ifndef CORE_XML_XMLATTRIBUTECOLLECTION_H
#define CORE_XML_XMLATTRIBUTECOLLECTION_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Core {

class String;

namespace Xml {

class XmlAttribute;
class XmlElement;

// The attributes of one element, in order. Owns them: each is deleted with the collection
// or when an attribute of the same name replaces it. Names match exactly (case-sensitive).
// Setting, finding and indexing take near-constant time, however many attributes there are.
// Item may tidy the collection, so even reading is for one thread at a time.
class XmlAttributeCollection
{
public:
    // The element is borrowed: it owns this collection.
    explicit XmlAttributeCollection(XmlElement* ownerElement);
    XmlAttributeCollection(const XmlAttributeCollection&) = delete;
    XmlAttributeCollection& operator=(const XmlAttributeCollection&) = delete;
    virtual ~XmlAttributeCollection();

    int32_t Count() const;
    // Takes ownership of attribute and puts it last; an attribute of the same name is
    // removed and deleted first, so a replaced attribute moves to the end. Null is ignored.
    void SetNamedItem(XmlAttribute* attribute);
    // The first attribute named name exactly, or null.
    XmlAttribute* GetNamedItem(const char* name) const;
    XmlAttribute* GetNamedItem(const String& name) const;
    // The attribute at 0-based index, or null.
    XmlAttribute* Item(int32_t index) const;
    XmlElement* OwnerElement() const { return ownerElement; }

private:
    // Closes the gaps that replaced attributes left in items, renumbering the index.
    void Compact() const;

    XmlElement* ownerElement;  // weak: owns this collection
    // In order, owned; a replaced attribute leaves a null gap until Compact. Mutable: a
    // const Item closes the gaps before it counts.
    mutable std::vector<XmlAttribute*> items;
    mutable int32_t gaps;
    // Each name's position in items.
    mutable std::unordered_map<std::string, size_t> index;
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLATTRIBUTECOLLECTION_H
