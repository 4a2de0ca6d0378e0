/*
 * Implements the element node: a name plus an attribute collection it owns for its whole life.
 * Writing, inner text and deep cloning all go through Walk. Its first callback answers whether to
 * go into a node's children, and its second runs for an entered node once those children are done.
 * Attributes are only added here through SetAttribute, which asks the owning document to make them
 * or checks the name itself when there is no owner.
 */
#include "core/xml/XmlElement.h"

#include <memory>

#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlName.h"

namespace Core {
namespace Xml {

// The collection gets this element as its owner, and the destructor deletes it, so it lives
// exactly as long as the element.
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
    // Elements are walked here rather than through their own WriteTo, so nesting takes
    // no stack; the other kinds write themselves.
    Walk(
        this,
        [&out](const XmlNode* node) {
            // Other nodes write themselves and are never entered. An element is entered only when
            // it has children, so the end-tag callback runs just for those, and a childless
            // element closes with ' />'.
            if (node->NodeType() != XmlNodeType::Element) {
                node->WriteTo(out);
                return false;
            }
            const bool empty = !node->FirstChild();
            static_cast<const XmlElement*>(node)->WriteStartTag(out, empty);
            return !empty;
        },
        [&out](const XmlNode* node) {
            out.Append("</");
            out.Append(node->Name());
            out.Append('>');
        });
}

void XmlElement::WriteStartTag(String& out, bool empty) const
{
    out.Append('<');
    out.Append(name);
    // Each attribute is preceded by one space. For name a with x=1 and no children, this gives <a
    // x="1" />.
    for (int32_t i = 0; i < attributes->Count(); ++i) {
        out.Append(' ');
        attributes->Item(i)->WriteTo(out);
    }
    out.Append(empty ? " />" : ">");
}

String XmlElement::InnerText() const
{
    String text;
    Walk(
        this,
        [&text](const XmlNode* node) {
            // Elements add nothing themselves and are only entered, while every other node adds
            // its own InnerText. Pieces come out in document order: <a>x<b>y</b>z</a> gives "xyz".
            if (node->NodeType() == XmlNodeType::Element)
                return true;
            text.Append(node->InnerText());
            return false;
        },
        [](const XmlNode*) {});
    return text;
}

XmlNode* XmlElement::CloneNode(bool deep) const
{
    std::unique_ptr<XmlElement> clone(CloneWithoutChildren());
    if (!deep)
        return clone.release();
    // The copy grows as the walk goes: parent is where the next copied child goes.
    XmlNode* parent = nullptr;
    // Leaving an entered element steps parent back up one level, undoing the step down taken when
    // that element's copy became parent.
    Walk(
        this,
        [&](const XmlNode* node) {
            // The walk starts at this element, whose bare copy already exists, so that copy just
            // becomes the first parent.
            if (node == this) {
                parent = clone.get();
                return true;
            }
            const bool element = node->NodeType() == XmlNodeType::Element;
            // Elements are copied bare and filled as the walk goes on. Other nodes copy themselves
            // whole and are not entered.
            std::unique_ptr<XmlNode> copy(element
                                              ? static_cast<const XmlElement*>(node)->CloneWithoutChildren()
                                              : node->CloneNode(true));
            // A copy the parent refuses is dropped with its subtree, as before.
            if (!parent->AppendChild(copy.get()))
                return false;
            // After a successful append the parent holds the copy, so the unique_ptr must let go
            // of it.
            XmlNode* appended = copy.release();
            if (!element)
                return false;
            parent = appended;
            return true;
        },
        [&](const XmlNode*) { parent = parent->ParentNode(); });
    return clone.release();
}

XmlElement* XmlElement::CloneWithoutChildren() const
{
    // The clone keeps the same owner document. Each attribute is made anew through SetAttribute,
    // so the clone shares no attribute objects with the source.
    std::unique_ptr<XmlElement> clone(new XmlElement(name, OwnerDocument()));
    for (int32_t i = 0; i < attributes->Count(); ++i) {
        XmlAttribute* attribute = attributes->Item(i);
        clone->SetAttribute(attribute->Name(), attribute->Value());
    }
    return clone.release();
}

String XmlElement::GetAttribute(const char* name) const
{
    XmlAttribute* attribute = attributes->GetNamedItem(name);
    // A missing attribute answers a default-constructed String.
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
    // With an owner, CreateAttribute both checks the name and makes the node, answering null for
    // an invalid name; without an owner, IsValidName does the check here.
    if (owner)
        attribute = owner->CreateAttribute(attributeName);
    else if (IsValidName(attributeName))
        attribute = new XmlAttribute(attributeName, nullptr);  // an element made outside any document
    // An invalid name is dropped silently: nothing is set and nothing is reported to the caller.
    if (!attribute)
        return;
    attribute->SetValue(String(value));
    attributes->SetNamedItem(attribute);
}

}  // namespace Xml
}  // namespace Core
