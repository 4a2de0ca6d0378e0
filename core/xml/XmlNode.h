#ifndef CORE_XML_XMLNODE_H
#define CORE_XML_XMLNODE_H

#include <cstdint>

#include "core/String.h"
#include "core/xml/XmlNodeType.h"

namespace Core {

template <typename T> class Array;
class Stream;

namespace Xml {

class XmlDocument;
class XmlElement;

// A node of the library's document model. A node owns its children; a node that is in no
// tree (fresh from a factory, or given back by RemoveChild or ReplaceChild) belongs to
// whoever holds it. All names and texts are single-byte Core::Strings, never converted.
// No locks: a document and its nodes are used by one thread at a time.
class XmlNode
{
public:
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;
    // Deletes every descendant, deepest first, then unlinks this node from its parent.
    virtual ~XmlNode();

    virtual XmlNodeType NodeType() const = 0;
    virtual const String& Name() const = 0;
    // Appends the node's markup to out: compact, no declaration, no line breaks added.
    virtual void WriteTo(String& out) const = 0;
    // Text and whitespace come out escaped (as written); Value() gives them as stored.
    virtual String InnerText() const = 0;

    // The tree operations answer the inserted (or, for ReplaceChild and RemoveChild, the
    // removed) node, or null when they are refused and nothing changed. Refused: a null
    // node; a node of another owner document; this node itself or one of its ancestors;
    // a refChild or oldChild that is not a direct child (or is the new node itself).
    // An inserted node is first taken out of wherever it was.
    virtual XmlNode* AppendChild(XmlNode* child);
    virtual XmlNode* InsertBefore(XmlNode* newChild, XmlNode* refChild);
    virtual XmlNode* InsertAfter(XmlNode* newChild, XmlNode* refChild);
    virtual XmlNode* PrependChild(XmlNode* child);
    // The caller owns the returned oldChild, which keeps its own subtree.
    virtual XmlNode* ReplaceChild(XmlNode* newChild, XmlNode* oldChild);
    // The caller owns the returned child, which keeps its own subtree.
    virtual XmlNode* RemoveChild(XmlNode* child);
    // A new node of the same kind and owner document, without a parent; the caller owns it.
    virtual XmlNode* CloneNode(bool deep) const = 0;

    XmlNode* FirstChild() const { return firstChild; }
    XmlNode* LastChild() const { return lastChild; }
    XmlNode* NextSibling() const { return nextSibling; }
    XmlNode* PreviousSibling() const { return previousSibling; }
    XmlNode* ParentNode() const { return parentNode; }
    // Null for a document.
    XmlDocument* OwnerDocument() const { return ownerDocument; }
    // True when node is a direct child of this node.
    bool IsChild(const XmlNode* node) const;

    // Writes the node's markup with one Write call. False when the stream is null or took
    // fewer bytes than the markup has.
    bool WriteTo(Stream* stream) const;

    // The index-th (0-based) child element named name exactly; "" and "*" match any
    // element. Null when there are not that many.
    XmlElement* GetChildElement(const String& name) const;
    XmlElement* GetChildElement(const String& name, int32_t index) const;
    // Replaces result with the child elements named name exactly (every element for "";
    // "*" is an ordinary name here), in order. Answers their number.
    int32_t GetChildElements(const String& name, Array<XmlElement*>& result) const;
    // Follows a path of '/'-separated steps from this node: "name", "name[index]" (also
    // "*" or "" for any element), "text()" for the first text child, "@name" for an
    // attribute of an element. The first step names a child of this node, so on a
    // document "Configuration/ServerGroups" starts at the top element. A node inside the
    // tree (not owned by the caller), or null; never throws.
    XmlNode* SelectSingleNode(const String& path) const;

protected:
    // The owner document is borrowed: nodes never outlive the code that holds both.
    explicit XmlNode(XmlDocument* ownerDocument);

    // The checks every insertion makes before it changes anything: newChild is not null,
    // its owner document suits this node, and it is neither this node nor an ancestor.
    bool CanTake(const XmlNode* newChild, bool appending) const;
    // Moves node and its subtree (attributes included) to owner.
    static void SetOwnerDocument(XmlNode* node, XmlDocument* owner);
    // Thrown by the leaf kinds' AppendChild.
    [[noreturn]] static void ThrowCannotContainNodes();
    // Deletes the subtree below this node, deepest first, without recursion.
    void DeleteChildren();
    // Walks root and its descendants in document order without recursion, so that a
    // document nested as deep as its size allows takes no stack per level. enter(node)
    // answers whether to walk node's children; when it does, leave(node) follows them.
    template <typename Enter, typename Leave> static void Walk(const XmlNode* root, Enter enter, Leave leave);

private:
    // Takes this node out of its parent's child list and clears its links to the list.
    void Detach();
    // Links child, already detached, into this node's children between previous and next,
    // adjacent children of this node or null at an end.
    void LinkChild(XmlNode* child, XmlNode* previous, XmlNode* next);

    XmlDocument* ownerDocument;  // weak; null for a document
    XmlNode* parentNode;         // weak
    XmlNode* firstChild;         // owned, with every sibling after it
    XmlNode* lastChild;          // weak
    XmlNode* nextSibling;        // weak: owned by the parent
    XmlNode* previousSibling;    // weak
};

template <typename Enter, typename Leave> void XmlNode::Walk(const XmlNode* root, Enter enter, Leave leave)
{
    const XmlNode* node = root;
    while (node) {
        if (enter(node)) {
            if (node->firstChild) {
                node = node->firstChild;
                continue;
            }
            leave(node);
        }
        // Up to the nearest ancestor with a next sibling, leaving each one passed.
        while (node != root && !node->nextSibling) {
            node = node->parentNode;
            leave(node);
        }
        node = node == root ? nullptr : node->nextSibling;
    }
}

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLNODE_H
