/*
 * Tests XmlNode's tree operations, ownership, destruction, deep-document handling, child-element
 * lookups, SelectSingleNode paths, stream output, node kinds and leaf refusal. Most tests build a
 * small tree, run one operation, and compare XmlTreeText renderings. ExpectLinksConsistent then
 * checks that every forward and backward link still agrees. The Tree fixture deletes whatever it
 * created that ended up outside a tree. RunOnSmallStack runs deep-document work on a 64 KiB stack,
 * so per-level recursion would overflow and end the program.
 */
#include "core/xml/XmlNode.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Array.h"
#include "core/InvalidOperationException.h"
#include "core/MemoryStream.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlCDataSection.h"
#include "core/xml/XmlComment.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlProcessingInstruction.h"
#include "core/xml/XmlText.h"
#include "core/xml/XmlWhitespace.h"
#include "testing/CoreStringText.h"
#include "testing/XmlTreeText.h"

using Core::String;
using Core::Xml::XmlDocument;
using Core::Xml::XmlElement;
using Core::Xml::XmlNode;
using Core::Xml::XmlNodeType;
using Testing::CoreStringText;
using Testing::XmlTreeText;

namespace {

// Every child list below node is consistent: mutual sibling links, parent pointers,
// first and last child at the ends.
void ExpectLinksConsistent(const XmlNode* node)
{
    // Forward pass: each child must point at node as its parent and at the child before it. The
    // recursion covers every descendant.
    const XmlNode* previous = nullptr;
    for (const XmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        EXPECT_EQ(node, child->ParentNode()) << CoreStringText(child->Name());
        EXPECT_EQ(previous, child->PreviousSibling()) << CoreStringText(child->Name());
        ExpectLinksConsistent(child);
        previous = child;
    }
    EXPECT_EQ(previous, node->LastChild()) << CoreStringText(node->Name());
    // And backwards from the last child to the first.
    const XmlNode* next = nullptr;
    // Backward pass from LastChild, so a list whose next links are right but whose previous links
    // are broken still fails.
    for (const XmlNode* child = node->LastChild(); child; child = child->PreviousSibling()) {
        EXPECT_EQ(next, child->NextSibling());
        next = child;
    }
    EXPECT_EQ(next, node->FirstChild());
}

// A document r{a{g},b,c}, a loose element q{x}, a loose element n, and an element of
// another document. Whatever ends up outside the tree is deleted at the end.
struct Tree
{
    // r is appended to the document, so the document's destructor deletes r, a, b, c and g. q{x},
    // n and foreign start outside any tree.
    Tree()
    {
        r = Element(document, "r");
        document.AppendChild(r);
        a = Element(document, "a");
        b = Element(document, "b");
        c = Element(document, "c");
        g = Element(document, "g");
        r->AppendChild(a);
        r->AppendChild(b);
        r->AppendChild(c);
        a->AppendChild(g);
        q = Element(document, "q");
        x = Element(document, "x");
        q->AppendChild(x);
        n = Element(document, "n");
        foreign = Element(other, "f");
    }
    ~Tree()
    {
        // Parentless nodes are all collected before any is deleted. Deleting q also deletes x, so
        // checking x->ParentNode after that delete would read freed memory.
        std::vector<XmlNode*> loose;
        for (XmlNode* node : std::vector<XmlNode*>{r, a, b, c, g, q, x, n, foreign}) {
            if (!node->ParentNode())
                loose.push_back(node);
        }
        // This runs in the destructor body, before the document and other members are destroyed,
        // so no loose node outlives the document it borrows.
        for (XmlNode* node : loose)
            delete node;
    }
    // EXPECT rather than ASSERT: an ASSERT cannot be used in a function that returns a value.
    static XmlElement* Element(XmlDocument& owner, const char* name)
    {
        XmlElement* element = owner.CreateElement(name);
        EXPECT_NE(nullptr, element);
        return element;
    }

    XmlDocument document;
    XmlDocument other;
    XmlElement* r;
    XmlElement* a;
    XmlElement* b;
    XmlElement* c;
    XmlElement* g;
    XmlElement* q;
    XmlElement* x;
    XmlElement* n;
    XmlElement* foreign;
};

// Prints "null" for a refused operation, so a row's expected result is a single string.
std::string ResultName(const XmlNode* node)
{
    return node ? CoreStringText(node->Name()) : "null";
}

}  // namespace

TEST(XmlNodeTest, TreeOperationsKeepTheLinksWhole)
{
    struct Row
    {
        const char* label;
        std::function<XmlNode*(Tree&)> operation;
        const char* result;
        const char* tree;   // r afterwards
        const char* loose;  // q afterwards
    };
    // Each row states the returned node, then r and q afterwards. For example, ReplaceChild(t.b,
    // t.a) detaches b (giving r{a{g},c}), puts b where a was, and returns a, leaving r{b,c}. A
    // refused row must leave both trees exactly as built.
    static const Row rows[] = {
        {"insert before the first", [](Tree& t) { return t.r->InsertBefore(t.n, t.a); }, "n", "r{n,a{g},b,c}",
         "q{x}"},
        {"insert before the middle", [](Tree& t) { return t.r->InsertBefore(t.n, t.b); }, "n",
         "r{a{g},n,b,c}", "q{x}"},
        {"insert after the last", [](Tree& t) { return t.r->InsertAfter(t.n, t.c); }, "n", "r{a{g},b,c,n}",
         "q{x}"},
        {"insert after the middle", [](Tree& t) { return t.r->InsertAfter(t.n, t.b); }, "n", "r{a{g},b,n,c}",
         "q{x}"},
        {"prepend", [](Tree& t) { return t.r->PrependChild(t.n); }, "n", "r{n,a{g},b,c}", "q{x}"},
        {"prepend to a leaf element", [](Tree& t) { return t.b->PrependChild(t.n); }, "n", "r{a{g},b{n},c}",
         "q{x}"},
        {"append moves from another parent", [](Tree& t) { return t.r->AppendChild(t.x); }, "x",
         "r{a{g},b,c,x}", "q"},
        {"insert before moves a sibling forward", [](Tree& t) { return t.r->InsertBefore(t.c, t.a); }, "c",
         "r{c,a{g},b}", "q{x}"},
        {"insert after moves a sibling back", [](Tree& t) { return t.r->InsertAfter(t.a, t.c); }, "a",
         "r{b,c,a{g}}", "q{x}"},
        {"insert before its own next sibling", [](Tree& t) { return t.r->InsertBefore(t.b, t.c); }, "b",
         "r{a{g},b,c}", "q{x}"},
        {"insert after its own previous sibling", [](Tree& t) { return t.r->InsertAfter(t.c, t.b); }, "c",
         "r{a{g},b,c}", "q{x}"},
        {"insert before moves a grandchild up", [](Tree& t) { return t.r->InsertBefore(t.g, t.b); }, "g",
         "r{a,g,b,c}", "q{x}"},
        {"insert before a foreign refChild", [](Tree& t) { return t.r->InsertBefore(t.a, t.x); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"insert after a grandchild refChild", [](Tree& t) { return t.r->InsertAfter(t.n, t.g); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"insert before a null refChild", [](Tree& t) { return t.r->InsertBefore(t.n, nullptr); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"insert null before", [](Tree& t) { return t.r->InsertBefore(nullptr, t.a); }, "null", "r{a{g},b,c}",
         "q{x}"},
        {"insert before itself", [](Tree& t) { return t.r->InsertBefore(t.b, t.b); }, "null", "r{a{g},b,c}",
         "q{x}"},
        {"insert after itself", [](Tree& t) { return t.r->InsertAfter(t.b, t.b); }, "null", "r{a{g},b,c}",
         "q{x}"},
        {"append null", [](Tree& t) { return t.r->AppendChild(nullptr); }, "null", "r{a{g},b,c}", "q{x}"},
        {"prepend null", [](Tree& t) { return t.r->PrependChild(nullptr); }, "null", "r{a{g},b,c}", "q{x}"},
        {"append itself", [](Tree& t) { return t.r->AppendChild(t.r); }, "null", "r{a{g},b,c}", "q{x}"},
        {"append an ancestor", [](Tree& t) { return t.g->AppendChild(t.r); }, "null", "r{a{g},b,c}", "q{x}"},
        {"prepend the parent", [](Tree& t) { return t.a->PrependChild(t.r); }, "null", "r{a{g},b,c}", "q{x}"},
        {"insert an ancestor into its subtree", [](Tree& t) { return t.a->InsertBefore(t.r, t.g); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"replace with an ancestor", [](Tree& t) { return t.a->ReplaceChild(t.r, t.g); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"append another document's node", [](Tree& t) { return t.r->AppendChild(t.foreign); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"insert another document's node", [](Tree& t) { return t.r->InsertAfter(t.foreign, t.a); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"replace the middle", [](Tree& t) { return t.r->ReplaceChild(t.n, t.b); }, "b", "r{a{g},n,c}",
         "q{x}"},
        {"replace the first", [](Tree& t) { return t.r->ReplaceChild(t.n, t.a); }, "a", "r{n,b,c}", "q{x}"},
        {"replace the last", [](Tree& t) { return t.r->ReplaceChild(t.n, t.c); }, "c", "r{a{g},b,n}", "q{x}"},
        {"replace with its next sibling", [](Tree& t) { return t.r->ReplaceChild(t.b, t.a); }, "a", "r{b,c}",
         "q{x}"},
        {"replace with its previous sibling", [](Tree& t) { return t.r->ReplaceChild(t.b, t.c); }, "c",
         "r{a{g},b}", "q{x}"},
        {"replace with a node from elsewhere", [](Tree& t) { return t.r->ReplaceChild(t.x, t.b); }, "b",
         "r{a{g},x,c}", "q"},
        {"replace a foreign oldChild", [](Tree& t) { return t.r->ReplaceChild(t.n, t.x); }, "null",
         "r{a{g},b,c}", "q{x}"},
        {"replace with null", [](Tree& t) { return t.r->ReplaceChild(nullptr, t.b); }, "null", "r{a{g},b,c}",
         "q{x}"},
        {"replace itself", [](Tree& t) { return t.r->ReplaceChild(t.b, t.b); }, "null", "r{a{g},b,c}",
         "q{x}"},
        {"remove the first", [](Tree& t) { return t.r->RemoveChild(t.a); }, "a", "r{b,c}", "q{x}"},
        {"remove the middle", [](Tree& t) { return t.r->RemoveChild(t.b); }, "b", "r{a{g},c}", "q{x}"},
        {"remove the last", [](Tree& t) { return t.r->RemoveChild(t.c); }, "c", "r{a{g},b}", "q{x}"},
        {"remove the only child", [](Tree& t) { return t.q->RemoveChild(t.x); }, "x", "r{a{g},b,c}", "q"},
        {"remove a grandchild", [](Tree& t) { return t.r->RemoveChild(t.g); }, "null", "r{a{g},b,c}", "q{x}"},
        {"remove null", [](Tree& t) { return t.r->RemoveChild(nullptr); }, "null", "r{a{g},b,c}", "q{x}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh tree for every row, so no row sees an earlier row's moves.
        Tree tree;
        XmlNode* result = row.operation(tree);
        EXPECT_EQ(row.result, ResultName(result));
        EXPECT_EQ(row.tree, XmlTreeText(*tree.r));
        EXPECT_EQ(row.loose, XmlTreeText(*tree.q));
        // n is checked too, since some rows give it children or parents.
        ExpectLinksConsistent(&tree.document);
        ExpectLinksConsistent(tree.q);
        ExpectLinksConsistent(tree.n);
    }
}

TEST(XmlNodeTest, RemovedAndReplacedNodesKeepTheirSubtree)
{
    Tree tree;
    // a leaves r but keeps g; the fixture later deletes a, and g with it.
    XmlNode* removed = tree.r->RemoveChild(tree.a);
    ASSERT_EQ(tree.a, removed);
    EXPECT_EQ(nullptr, removed->ParentNode());
    EXPECT_EQ(nullptr, removed->NextSibling());
    EXPECT_EQ(nullptr, removed->PreviousSibling());
    EXPECT_EQ("a{g}", XmlTreeText(*removed));
    // g still points at a, showing the subtree moved out whole.
    EXPECT_EQ(removed, tree.g->ParentNode());

    // a is appended back first, because ReplaceChild needs oldChild to be a direct child of r.
    tree.r->AppendChild(tree.a);
    XmlNode* replaced = tree.r->ReplaceChild(tree.n, tree.a);
    ASSERT_EQ(tree.a, replaced);
    EXPECT_EQ("a{g}", XmlTreeText(*replaced));
    EXPECT_EQ(nullptr, replaced->ParentNode());
}

TEST(XmlNodeTest, IsChildSeesDirectChildrenOnly)
{
    Tree tree;
    // a and c are the first and last children, so both ends of the list are found.
    EXPECT_TRUE(tree.r->IsChild(tree.a));
    EXPECT_TRUE(tree.r->IsChild(tree.c));
    // A grandchild, the node itself, a node of another tree and null are all not children.
    EXPECT_FALSE(tree.r->IsChild(tree.g));
    EXPECT_FALSE(tree.r->IsChild(tree.r));
    EXPECT_FALSE(tree.r->IsChild(tree.x));
    EXPECT_FALSE(tree.r->IsChild(nullptr));
}

namespace {

// A comment that counts its destruction.
class CountedComment : public Core::Xml::XmlComment
{
public:
    // Shares the caller's counter, so the test can count destructions after the nodes are gone.
    CountedComment(XmlDocument* owner, int* destroyed) : XmlComment("counted", owner), destroyed(destroyed) {}
    // Runs during deletion, so each increment means one delete of a distinct node.
    ~CountedComment() override { ++*destroyed; }

private:
    int* destroyed;
};

}  // namespace

TEST(XmlNodeTest, DestroyingATreeDeletesEveryNodeOnce)
{
    int destroyed = 0;
    {
        XmlDocument document;
        XmlElement* root = document.CreateElement("root");
        document.AppendChild(root);
        // One comment under the document, three under root, three under middle and one under deep
        // make eight.
        document.AppendChild(new CountedComment(&document, &destroyed));
        XmlElement* middle = document.CreateElement("middle");
        root->AppendChild(middle);
        for (int i = 0; i < 3; ++i) {
            root->AppendChild(new CountedComment(&document, &destroyed));
            middle->AppendChild(new CountedComment(&document, &destroyed));
        }
        XmlElement* deep = document.CreateElement("deep");
        middle->AppendChild(deep);
        deep->AppendChild(new CountedComment(&document, &destroyed));
    }
    // Exactly 8: a comment missed would count fewer, and one deleted twice would count more.
    EXPECT_EQ(8, destroyed);
}

TEST(XmlNodeTest, DeletingAChildUnlinksItFromItsParent)
{
    Tree tree;
    // A direct delete of a node still in the tree: its destructor unlinks it from r.
    delete tree.b;
    tree.b = tree.n;  // keeps the fixture's clean-up away from the deleted node
    // n is given a fresh loose element, so the fixture still has a node to delete for that member.
    tree.n = tree.Element(tree.document, "n2");
    EXPECT_EQ("r{a{g},c}", XmlTreeText(*tree.r));
    // a must now link straight to c, in both directions.
    ExpectLinksConsistent(tree.r);
}

TEST(XmlNodeTest, DeepTreesAreDestroyedWithoutRecursion)
{
    // Deep enough that a recursive destructor would exhaust the thread's stack.
    const int depth = 200000;
    // Each new element is childless, so CanTake skips its ancestor walk. Building 200000 levels
    // therefore stays linear.
    XmlDocument document;
    // AppendChild returns the node it inserted, so each level becomes the parent of the next.
    XmlNode* current = document.AppendChild(document.CreateElement("e"));
    for (int i = 1; i < depth; ++i)
        current = current->AppendChild(document.CreateElement("e"));
    int levels = 0;
    // Counting the levels shows every append took effect; the document's destructor then frees
    // them all at the end of the scope.
    for (XmlNode* node = document.FirstChild(); node; node = node->FirstChild())
        ++levels;
    EXPECT_EQ(depth, levels);
}

namespace {

// Runs work on a thread with a 64 KiB stack, so that a walk recursing once per level of a
// deep document ends the test program rather than passing unseen. False when the thread
// could not start or did not end within two minutes.
bool RunOnSmallStack(const std::function<void()>& work)
{
    // The requested size is a reservation with STACK_SIZE_PARAM_IS_A_RESERVATION. This caps the
    // thread's stack at 64 KiB instead of the default.
    HANDLE thread = CreateThread(
        nullptr, 64 * 1024,
        [](void* parameter) -> DWORD {
            (*static_cast<const std::function<void()>*>(parameter))();
            return 0;
        },
        const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr)
        return false;
    // 120000 ms is the two-minute limit; a thread still running then counts as a failure.
    const bool ended = WaitForSingleObject(thread, 120000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

std::string Markup(const XmlNode& node)
{
    // A fresh String each time, because WriteTo appends to out rather than replacing it.
    String out;
    node.WriteTo(out);
    return CoreStringText(out);
}

}  // namespace

TEST(XmlNodeTest, DeepDocumentsAreWrittenCopiedAndReadWithoutRecursion)
{
    // Hostile markup (a downloaded manifest or configuration) may nest as deep as its size
    // allows; writing, cloning, copying and InnerText must not take stack per level.
    const int depth = 20000;
    std::string markup;
    // Each level adds 9 bytes of start tag and 4 of end tag: 20000 × 13 + 1 = 260001 bytes in all.
    for (int i = 0; i < depth; ++i)
        markup += "<e a=\"1\">";
    markup += "t";
    for (int i = 0; i < depth; ++i)
        markup += "</e>";
    // Each step records what it gave; a step that overflows the stack leaves the rest empty.
    bool loaded = false;
    std::string written, innerText, cloned, copied;
    // Loading, writing, InnerText, cloning and copying the document all run on the small stack, so
    // each of them must be iterative.
    ASSERT_TRUE(RunOnSmallStack([&] {
        XmlDocument document;
        loaded = document.LoadXml(markup.c_str());
        written = Markup(document);
        innerText = CoreStringText(document.InnerText());
        std::unique_ptr<XmlNode> clone(document.CloneNode(true));
        cloned = Markup(*clone);
        // Copying the whole document is a separate path from CloneNode, so it is checked as well.
        XmlDocument copy(document);
        copied = Markup(copy);
    }));
    EXPECT_TRUE(loaded);
    // Compared without printing: a failure would otherwise print megabytes of markup.
    EXPECT_TRUE(written == markup) << "written: " << written.size() << " bytes";
    // Only the innermost element holds text, so InnerText is just t.
    EXPECT_EQ("t", innerText);
    EXPECT_TRUE(cloned == markup) << "cloned: " << cloned.size() << " bytes";
    EXPECT_TRUE(copied == markup) << "copied: " << copied.size() << " bytes";
}

namespace {

// b appears three times: twice as a child of a, with a comment between, and once under c. The
// indexes and name steps below therefore pick between them.
const char* const QueryMarkup = "<a x=\"7\"><b>1</b><!--c--><b>2</b><c><b>3</b></c></a>";

}  // namespace

TEST(XmlNodeTest, SelectSingleNodeFollowsPaths)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml(QueryMarkup));
    struct Row
    {
        const char* path;
        const char* expected;  // the selected node's tree text, or "null"
    };
    // For example, a/b[1]/text() goes from the document to a, then to the second b (index 1 counts
    // elements only, so the comment is skipped), then to its first text child, 2. The text() step
    // on a itself is null, because a's children are elements and a comment.
    static const Row rows[] = {
        {"a", "a[x=\"7\"]{b{T'1'},#'c',b{T'2'},c{b{T'3'}}}"},
        {"a/b", "b{T'1'}"},
        {"a/b[0]", "b{T'1'}"},
        {"a/b[1]", "b{T'2'}"},
        {"a/b[1]/text()", "T'2'"},
        {"a/*[1]", "b{T'2'}"},
        {"a/*[2]", "c{b{T'3'}}"},
        {"a/[0]", "b{T'1'}"},
        {"a/c/b/text()", "T'3'"},
        {"a/b[2]", "null"},
        {"a/b[-1]", "null"},
        {"a/B", "null"},
        {"A", "null"},
        {"a/b[x]", "null"},
        {"a/b[]", "null"},
        {"a/b[1", "null"},
        {"a/b1]", "null"},
        {"a/b[2147483647]", "null"},
        {"a/b[-2147483648]", "null"},
        {"a/b[99999999999]", "null"},
        {"/a", "null"},
        {"a/", "b{T'1'}"},
        {"", "null"},
        {"a/@x", "@x=\"7\""},
        {"a/@y", "null"},
        {"a/@X", "null"},
        {"a/@", "null"},
        {"@x", "null"},
        {"a/b/@x", "null"},
        {"a/text()", "null"},
        {"a/b/TEXT()", "null"},
        {"a/b/text()/b", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        // Each path starts from the document, so its first step names the top element.
        XmlNode* node = document.SelectSingleNode(row.path);
        EXPECT_EQ(row.expected, node ? XmlTreeText(*node) : std::string("null"));
    }
}

TEST(XmlNodeTest, SelectSingleNodeOnAnElementStartsAtItsChildren)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml(QueryMarkup));
    XmlElement* a = document.DocumentElement();
    ASSERT_NE(nullptr, a);
    // From an element, the first step is one of its own children, not the element itself.
    XmlNode* node = a->SelectSingleNode("c/b");
    ASSERT_NE(nullptr, node);
    EXPECT_EQ("b{T'3'}", XmlTreeText(*node));
    // An @ step as the first step reads this element's own attribute.
    XmlNode* attribute = a->SelectSingleNode("@x");
    ASSERT_NE(nullptr, attribute);
    EXPECT_EQ("7", CoreStringText(attribute->InnerText()));
}

TEST(XmlNodeTest, GetChildElementMatchesNamesExactlyAndCountsElementsOnly)
{
    XmlDocument document;
    // Children of a: text, b(i=0), comment, B(i=x), b(i=1), c(i=2). Only the four elements take
    // part in counting.
    ASSERT_TRUE(document.LoadXml("<a>t<b i='0'/><!--c--><B i='x'/><b i='1'/><c i='2'/></a>"));
    XmlElement* a = document.DocumentElement();
    struct Row
    {
        const char* name;
        int index;
        const char* expected;  // the i attribute of the match, or "null"
    };
    static const Row rows[] = {
        {"b", 0, "0"}, {"b", 1, "1"}, {"b", 2, "null"}, {"B", 0, "x"},     {"", 0, "0"},  {"", 1, "x"},
        {"", 3, "2"},  {"*", 2, "1"}, {"*", 4, "null"}, {"b", -1, "null"}, {"c", 0, "2"}, {"d", 0, "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "[" + std::to_string(row.index) + "]");
        XmlElement* element = a->GetChildElement(row.name, row.index);
        EXPECT_EQ(row.expected, element ? CoreStringText(element->GetAttribute("i")) : std::string("null"));
    }
    // The one-argument form is index 0.
    EXPECT_EQ(a->GetChildElement("b", 0), a->GetChildElement("b"));
}

TEST(XmlNodeTest, GetChildElementsReplacesTheArray)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a><b/>t<c/><b/><!--x--></a>"));
    XmlElement* a = document.DocumentElement();
    Core::Array<XmlElement*> found;
    // Starting from 5 entries shows that the call replaces the array rather than appending to it.
    found.Resize(5);

    // Only elements named b are returned, in document order; the text and comment between them are
    // skipped.
    EXPECT_EQ(2, a->GetChildElements("b", found));
    ASSERT_EQ(2, found.count);
    EXPECT_EQ(a->GetChildElement("b", 0), found.items[0]);
    EXPECT_EQ(a->GetChildElement("b", 1), found.items[1]);

    EXPECT_EQ(3, a->GetChildElements("", found));
    ASSERT_EQ(3, found.count);
    EXPECT_EQ("c", CoreStringText(found.items[1]->Name()));

    // "*" is an ordinary name here, unlike in GetChildElement.
    EXPECT_EQ(0, a->GetChildElements("*", found));
    EXPECT_EQ(0, found.count);
    // Resize(0) left no storage behind, so items is null.
    EXPECT_EQ(nullptr, found.items);
}

TEST(XmlNodeTest, WriteToStreamWritesTheMarkupOnce)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a x='1'>t</a>"));
    Core::MemoryStream stream;
    ASSERT_TRUE(document.DocumentElement()->WriteTo(&stream));
    // <a x="1">t</a> is 14 bytes; the single quotes of the input come out as double quotes.
    ASSERT_EQ(14, stream.Length());
    EXPECT_EQ(std::string("<a x=\"1\">t</a>"),
              std::string(reinterpret_cast<const char*>(stream.GetBuffer()), stream.Length()));
}

TEST(XmlNodeTest, WriteToStreamReportsAStreamThatTakesNothing)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a/>"));
    char buffer[4] = {0};
    Core::MemoryStream readOnly(buffer, sizeof buffer);
    // A write cut short reports false, just as a null stream does.
    EXPECT_FALSE(document.WriteTo(&readOnly));
    EXPECT_FALSE(document.WriteTo(static_cast<Core::Stream*>(nullptr)));
}

TEST(XmlNodeTest, KindsNumbersAndNames)
{
    XmlDocument document;
    struct Row
    {
        const char* label;
        XmlNode* node;
        uint32_t type;
        const char* name;
    };
    // The numbers match XmlNodeType: Element 8, Attribute 1, Text 15, CDataSection 2, Whitespace
    // 16, Comment 3, ProcessingInstruction 13. The instruction's name is its target.
    const Row rows[] = {
        {"element", document.CreateElement("e"), 8, "e"},
        {"attribute", document.CreateAttribute("at"), 1, "at"},
        {"text", document.CreateTextNode("t"), 15, "#text"},
        {"cdata", document.CreateCDataSection("c"), 2, "#cdata-section"},
        {"whitespace", document.CreateWhitespace(" "), 16, "#whitespace"},
        {"comment", document.CreateComment("c"), 3, "#comment"},
        {"instruction", document.CreateProcessingInstruction("job", "run"), 13, "job"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Factory-made nodes are loose, so the test owns and deletes each node and its clone.
        std::unique_ptr<XmlNode> node(row.node);
        EXPECT_EQ(row.type, static_cast<uint32_t>(node->NodeType()));
        EXPECT_EQ(row.name, CoreStringText(node->Name()));
        std::unique_ptr<XmlNode> clone(node->CloneNode(true));
        EXPECT_EQ(row.type, static_cast<uint32_t>(clone->NodeType()));
        EXPECT_EQ(XmlTreeText(*node), XmlTreeText(*clone));
        EXPECT_EQ(&document, clone->OwnerDocument());
    }
}

TEST(XmlNodeTest, LeafKindsRefuseAppendChild)
{
    XmlDocument document;
    struct Row
    {
        const char* label;
        XmlNode* leaf;
    };
    const Row rows[] = {
        {"text", document.CreateTextNode("t")},
        {"cdata", document.CreateCDataSection("c")},
        {"whitespace", document.CreateWhitespace(" ")},
        {"comment", document.CreateComment("c")},
        {"instruction", document.CreateProcessingInstruction("p", "d")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<XmlNode> leaf(row.leaf);
        std::unique_ptr<XmlNode> child(document.CreateComment("child"));
        std::string message = "no exception";
        try {
            // Each leaf kind throws InvalidOperationException from AppendChild instead of
            // returning null.
            leaf->AppendChild(child.get());
        } catch (const Core::InvalidOperationException& e) {
            message = CoreStringText(e.Message());
        }
        EXPECT_EQ("The current node cannot contain other nodes.", message);
        // The throw comes before any linking, so neither the leaf nor the child changed.
        EXPECT_EQ(nullptr, leaf->FirstChild());
        EXPECT_EQ(nullptr, child->ParentNode());
    }
}

TEST(XmlNodeTest, InnerTextOfLeafKinds)
{
    XmlDocument document;
    std::unique_ptr<XmlNode> comment(document.CreateComment("a<b"));
    std::unique_ptr<XmlNode> instruction(document.CreateProcessingInstruction("p", "a<b"));
    std::unique_ptr<XmlNode> text(document.CreateTextNode("a<b"));
    // Comment and instruction text comes back as stored; only the text node escapes its <.
    EXPECT_EQ("a<b", CoreStringText(comment->InnerText()));
    EXPECT_EQ("a<b", CoreStringText(instruction->InnerText()));
    EXPECT_EQ("a&lt;b", CoreStringText(text->InnerText()));
}
