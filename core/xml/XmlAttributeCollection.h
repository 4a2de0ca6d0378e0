#ifndef CORE_XML_XMLATTRIBUTECOLLECTION_H
#define CORE_XML_XMLATTRIBUTECOLLECTION_H

#include <cstdint>

#include "core/Collection.h"

namespace Core {

class String;

namespace Xml {

class XmlAttribute;
class XmlElement;

// The attributes of one element, in order. Owns them: each is deleted with the collection
// or when an attribute of the same name replaces it. Names match exactly (case-sensitive).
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
    XmlElement* ownerElement;              // weak: owns this collection
    Collection<XmlAttribute*> attributes;  // the pointed-to attributes are owned here
};

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLATTRIBUTECOLLECTION_H
