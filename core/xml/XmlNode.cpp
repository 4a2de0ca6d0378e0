/*
 * Implements the tree shared by every node kind: a doubly linked child list under each parent,
 * with each node owning its children. Every insertion first passes CanTake, which checks the owner
 * document and guards against cycles. The node is then unlinked from wherever it was with Detach,
 * and only then linked into place with LinkChild, so a refused call changes nothing. Destruction,
 * owner reassignment and the ancestor check all walk iteratively, so deep documents need no stack
 * per level. The lookups GetChildElement(s) and SelectSingleNode read the child lists without
 * changing them.
 */
#include "core/xml/XmlNode.h"

#include "core/Array.h"
#include "core/Convert.h"
#include "core/InvalidOperationException.h"
#include "core/Stream.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"

namespace Core {
namespace Xml {

// A new node has no parent, siblings or children; it belongs to whoever holds it until it is
// linked.
XmlNode::XmlNode(XmlDocument* ownerDocument)
    : ownerDocument(ownerDocument), parentNode(nullptr), firstChild(nullptr), lastChild(nullptr),
      nextSibling(nullptr), previousSibling(nullptr)
{
}

XmlNode::~XmlNode()
{
    // Children go first, each of them detached as it is deleted. The node then unlinks itself, so
    // deleting a node still in a tree leaves its parent's list consistent.
    DeleteChildren();
    Detach();
}

XmlNode* XmlNode::AppendChild(XmlNode* child)
{
    // appending is true only here, which lets a document append a node from any document.
    if (!CanTake(child, true))
        return nullptr;
    // Detach before linking: a node moved within the same parent would otherwise be linked twice.
    child->Detach();
    LinkChild(child, lastChild, nullptr);
    return child;
}

XmlNode* XmlNode::PrependChild(XmlNode* child)
{
    if (!CanTake(child, false))
        return nullptr;
    child->Detach();
    LinkChild(child, nullptr, firstChild);
    return child;
}

XmlNode* XmlNode::InsertBefore(XmlNode* newChild, XmlNode* refChild)
{
    // refChild must be a direct child; inserting a node before itself is refused rather than
    // treated as no change.
    if (!refChild || !newChild || !IsChild(refChild) || newChild == refChild)
        return nullptr;
    if (!CanTake(newChild, false))
        return nullptr;
    // Unlinking first: newChild may be refChild's neighbour, whose links then change.
    newChild->Detach();
    // Reads refChild->previousSibling after the Detach. For example, in r{a,b,c}, InsertBefore(b,
    // c) first leaves a before c, then links b between a and c.
    LinkChild(newChild, refChild->previousSibling, refChild);
    return newChild;
}

XmlNode* XmlNode::InsertAfter(XmlNode* newChild, XmlNode* refChild)
{
    if (!refChild || !newChild || !IsChild(refChild) || newChild == refChild)
        return nullptr;
    if (!CanTake(newChild, false))
        return nullptr;
    newChild->Detach();
    LinkChild(newChild, refChild, refChild->nextSibling);
    return newChild;
}

XmlNode* XmlNode::ReplaceChild(XmlNode* newChild, XmlNode* oldChild)
{
    // A null newChild is refused here, before oldChild is looked at.
    if (!CanTake(newChild, false))
        return nullptr;
    if (!oldChild || !IsChild(oldChild) || newChild == oldChild)
        return nullptr;
    newChild->Detach();
    // newChild takes oldChild's place between its current neighbours. Those neighbours' links now
    // point at newChild, so oldChild is already out of the list. For example, in r{a,b,c},
    // ReplaceChild(b, a) first detaches b, leaving r{a,c}, then links b between null and c, giving
    // r{b,c}.
    LinkChild(newChild, oldChild->previousSibling, oldChild->nextSibling);
    // oldChild was not detached, so its own links are cleared here; its children stay linked under
    // it.
    oldChild->parentNode = nullptr;
    oldChild->previousSibling = nullptr;
    oldChild->nextSibling = nullptr;
    return oldChild;
}

XmlNode* XmlNode::RemoveChild(XmlNode* child)
{
    if (!child || !IsChild(child))
        return nullptr;
    // The removed node keeps its subtree, as ReplaceChild's does: its caller deletes it whole.
    child->Detach();
    return child;
}

// A linear scan of the direct children; grandchildren and the node itself are not children.
bool XmlNode::IsChild(const XmlNode* node) const
{
    if (!node)
        return false;
    for (const XmlNode* child = firstChild; child; child = child->nextSibling) {
        if (child == node)
            return true;
    }
    return false;
}

bool XmlNode::CanTake(const XmlNode* newChild, bool appending) const
{
    if (!newChild)
        return false;
    // A node with an owner document takes only nodes of that same document.
    if (ownerDocument) {
        if (newChild->ownerDocument != ownerDocument)
            return false;
    } else {
        // Only a document may lack an owner document. Any other ownerless node refuses every
        // insertion.
        if (NodeType() != XmlNodeType::Document)
            return false;
        // A document's AppendChild takes any document's nodes; its other insertions take
        // its own, which the owner rule would otherwise refuse along with everything else.
        if (!appending && static_cast<const XmlNode*>(newChild->ownerDocument) != this)
            return false;
    }
    // A node inside its own subtree would make a cycle: an endless walk, a double delete.
    // Only a node with children can be an ancestor, which keeps loading deep trees linear.
    if (newChild == this)
        return false;
    if (!newChild->firstChild)
        return true;
    // this was checked above, so the walk starts at the parent and climbs to the root, refusing
    // when newChild is met.
    for (const XmlNode* node = parentNode; node; node = node->parentNode) {
        if (node == newChild)
            return false;
    }
    return true;
}

// Attributes are not in the child list, so each element's attributes are updated separately from
// the walk.
void XmlNode::SetOwnerDocument(XmlNode* node, XmlDocument* owner)
{
    XmlNode* current = node;
    while (current) {
        current->ownerDocument = owner;
        if (current->NodeType() == XmlNodeType::Element) {
            XmlAttributeCollection* attributes = static_cast<XmlElement*>(current)->Attributes();
            for (int32_t i = 0; i < attributes->Count(); ++i) {
                XmlNode* attribute = attributes->Item(i);
                attribute->ownerDocument = owner;
            }
        }
        // Pre-order walk without recursion, bounded by node.
        if (current->firstChild) {
            current = current->firstChild;
            continue;
        }
        // Climbs until an ancestor has a next sibling, never above node, so nodes outside node's
        // subtree are not touched.
        while (current != node && !current->nextSibling)
            current = current->parentNode;
        current = (current == node) ? nullptr : current->nextSibling;
    }
}

void XmlNode::ThrowCannotContainNodes()
{
    throw InvalidOperationException("The current node cannot contain other nodes.");
}

void XmlNode::Detach()
{
    // With no previous sibling, the node is its parent's first child, so the parent's head moves
    // to the next sibling.
    if (previousSibling)
        previousSibling->nextSibling = nextSibling;
    else if (parentNode && parentNode->firstChild == this)
        parentNode->firstChild = nextSibling;
    if (nextSibling)
        nextSibling->previousSibling = previousSibling;
    else if (parentNode && parentNode->lastChild == this)
        parentNode->lastChild = previousSibling;
    parentNode = nullptr;
    previousSibling = nullptr;
    nextSibling = nullptr;
}

void XmlNode::LinkChild(XmlNode* child, XmlNode* previous, XmlNode* next)
{
    // LinkChild trusts its caller: previous and next must be adjacent children of this node, or
    // null at an end.
    child->parentNode = this;
    child->previousSibling = previous;
    child->nextSibling = next;
    if (previous)
        previous->nextSibling = child;
    else
        firstChild = child;
    if (next)
        next->previousSibling = child;
    else
        lastChild = child;
}

void XmlNode::DeleteChildren()
{
    // Iterative so that a deeply nested document cannot exhaust the stack here.
    XmlNode* node = firstChild;
    // Descends to a leaf, deletes it, and resumes at its parent. For example, with this{a{g}}: g
    // is deleted, then a, now a leaf, is deleted, then firstChild is null and the loop ends.
    while (node) {
        if (node->firstChild) {
            node = node->firstChild;
            continue;
        }
        XmlNode* parent = node->parentNode;
        delete node;  // a leaf by now: its destructor only unlinks it
        // After a direct child is deleted, its next sibling has become firstChild.
        node = (parent == this) ? firstChild : parent;
    }
}

bool XmlNode::WriteTo(Stream* stream) const
{
    if (!stream)
        return false;
    // The whole markup is built in memory first, so the stream gets it in one Write call.
    String markup;
    WriteTo(markup);
    // Nothing to write counts as success without calling the stream.
    if (markup.Length() == 0)
        return true;
    return stream->Write(markup.data, markup.Length()) == markup.Length();
}

XmlElement* XmlNode::GetChildElement(const String& name) const
{
    return GetChildElement(name, 0);
}

XmlElement* XmlNode::GetChildElement(const String& name, int32_t index) const
{
    if (index < 0)
        return nullptr;
    // Here "*" also matches any element, unlike in GetChildElements. The tests show names
    // otherwise match case-sensitively.
    bool anyName = name.Length() == 0 || name.Equals("*", false);
    for (XmlNode* child = firstChild; child; child = child->nextSibling) {
        if (child->NodeType() != XmlNodeType::Element)
            continue;
        if (!anyName && !child->Name().Equals(name, false))
            continue;
        if (index == 0)
            return static_cast<XmlElement*>(child);
        // index counts down once per matching element, so only elements, never text or comments,
        // use up an index.
        --index;
    }
    return nullptr;
}

int32_t XmlNode::GetChildElements(const String& name, Array<XmlElement*>& result) const
{
    bool anyName = name.Length() == 0;
    auto matches = [&](const XmlNode* child) {
        return child->NodeType() == XmlNodeType::Element && (anyName || child->Name().Equals(name, false));
    };
    // Two passes: first the matches are counted, so the array is sized once, then it is filled in
    // the same order.
    int32_t found = 0;
    for (XmlNode* child = firstChild; child; child = child->nextSibling) {
        if (matches(child))
            ++found;
    }
    // Emptied first, so that no matches leaves an empty result rather than the caller's old
    // contents.
    result.Resize(0);
    if (found == 0)
        return 0;
    result.Resize(found);
    int32_t index = 0;
    for (XmlNode* child = firstChild; child; child = child->nextSibling) {
        if (matches(child))
            result.items[index++] = static_cast<XmlElement*>(child);
    }
    return found;
}

XmlNode* XmlNode::SelectSingleNode(const String& path) const
{
    Array<String> steps;
    // A path of "a/" yields a trailing empty step, which matches any element, so it selects a's
    // first child element.
    int32_t stepCount = path.Split('/', steps);
    if (stepCount <= 0)
        return nullptr;
    // A query changes nothing; the result is a node inside this tree.
    XmlNode* current = const_cast<XmlNode*>(this);
    // The loop stops early once a step finds nothing, and null is returned.
    for (int32_t i = 0; i < stepCount && current; ++i) {
        const String& step = steps.items[i];
        if (step.Equals("text()", false)) {
            XmlNode* child = current->firstChild;
            while (child && child->NodeType() != XmlNodeType::Text)
                child = child->nextSibling;
            current = child;
        } else if (step.StartsWith('@')) {
            if (current->NodeType() != XmlNodeType::Element)
                return nullptr;
            // The attribute name is the rest of the step. "@" alone looks up an empty name, which
            // the tests show finds nothing.
            current = static_cast<XmlElement*>(current)->Attributes()->GetNamedItem(step.Substring(1));
        } else if (step.EndsWith("]")) {
            // A step ending in ] but with no [ is refused, as with "b1]".
            int32_t open = step.IndexOf('[');
            if (open < 0)
                return nullptr;
            int32_t index = 0;
            // The digits lie between [ and the final ]. For "b[12]" (length 5, open 1) this is
            // Substring(2, 2), which gives "12". Empty or non-numeric text fails the parse and
            // returns null.
            if (!Convert::TryParseInt32(step.Substring(open + 1, step.Length() - open - 2), index))
                return nullptr;
            // The name before [ may be empty, which matches any element; a negative index finds
            // nothing.
            current = current->GetChildElement(step.Substring(0, open), index);
        } else {
            current = current->GetChildElement(step, 0);
        }
    }
    return current;
}

}  // namespace Xml
}  // namespace Core
