/*
 * Unit tests for XmlDocument, written with GoogleTest. They pin the top-level child rules, the
 * node factories and their name checks, copying and cloning, loading from strings, readers,
 * streams and files, and writing and saving. Small helpers turn a thrown message, a file or a
 * node's markup into a std::string, so each case compares against one expected value. Most
 * expectations use XmlTreeText, a compact rendering of a tree. Table tests loop over rows with
 * SCOPED_TRACE naming the failing row, and round-trip tests save an awkward tree and load it back
 * with whitespace kept.
 */
#include "core/xml/XmlDocument.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/FileStream.h"
#include "core/InvalidOperationException.h"
#include "core/MemoryStream.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlCDataSection.h"
#include "core/xml/XmlComment.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlProcessingInstruction.h"
#include "core/xml/XmlReader.h"
#include "core/xml/XmlText.h"
#include "core/xml/XmlWhitespace.h"
#include "testing/CoreStringText.h"
#include "testing/GuardPageBuffer.h"
#include "testing/ScratchFolder.h"
#include "testing/XmlTreeText.h"

using Core::String;
using Core::Xml::ReadState;
using Core::Xml::XmlDocument;
using Core::Xml::XmlElement;
using Core::Xml::XmlNode;
using Core::Xml::XmlNodeType;
using Testing::CoreStringText;
using Testing::XmlTreeText;

namespace {

// These are the exact texts the insertion methods put into InvalidOperationException, and the
// tests compare them byte for byte.
const char* const SecondElementMessage = "This document already has a 'DocumentElement' node.";
const char* const WrongTypeMessage = "The specified node cannot be inserted as the valid child of this node, "
                                     "because the specified node is the "
                                     "wrong type.";

// Runs operation and answers the message of the InvalidOperationException it throws,
// or "no exception".
std::string ThrownMessage(const std::function<void()>& operation)
{
    // Only InvalidOperationException is caught. Any other exception escapes and fails the test, so
    // a wrong exception type can never pass as a right message.
    try {
        operation();
    } catch (const Core::InvalidOperationException& e) {
        return CoreStringText(e.Message());
    }
    return "no exception";
}

// Reads the whole file in binary mode so line breaks come back untranslated. Answers "<missing>"
// when the file cannot be opened, which lets a test tell a file that was never made from an empty
// one.
std::string FileText(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "<missing>";
    char buffer[256];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, count);
    std::fclose(file);
    return text;
}

// Writes text in binary mode, replacing any earlier file. ASSERT_NE is a fatal GoogleTest
// assertion, so on failure it returns from this helper only; the calling test keeps running and
// then fails on its own checks.
void WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, file) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

// Serializes node through its own WriteTo into a fresh String, so the result is that node's markup
// alone.
String Markup(const XmlNode& node)
{
    String out;
    node.WriteTo(out);
    return out;
}

}  // namespace

TEST(XmlDocumentTest, ANewDocumentIsEmpty)
{
    XmlDocument document;
    EXPECT_EQ(XmlNodeType::Document, document.NodeType());
    // Pins the enum's numeric value as well, so a reordering of XmlNodeType is caught here.
    EXPECT_EQ(5u, static_cast<uint32_t>(document.NodeType()));
    EXPECT_EQ("#document", CoreStringText(document.Name()));
    EXPECT_EQ(nullptr, document.OwnerDocument());
    EXPECT_EQ(nullptr, document.ParentNode());
    EXPECT_EQ(nullptr, document.FirstChild());
    EXPECT_EQ(nullptr, document.DocumentElement());
    EXPECT_EQ(0, document.PreserveWhitespace);
    // An empty document writes nothing at all; no declaration is added.
    EXPECT_EQ("", CoreStringText(Markup(document)));
}

TEST(XmlDocumentTest, TopLevelRulesAllowOneElementAndNoText)
{
    XmlDocument document;
    document.AppendChild(document.CreateComment("first"));
    XmlElement* element = document.CreateElement("a");
    ASSERT_EQ(element, document.AppendChild(element));
    EXPECT_EQ(element, document.DocumentElement());

    // Held by unique_ptr because a refused node stays parentless and the test must free it. The
    // ParentNode check then shows the failed append left it untouched.
    std::unique_ptr<XmlElement> second(document.CreateElement("b"));
    EXPECT_EQ(SecondElementMessage, ThrownMessage([&] { document.AppendChild(second.get()); }));
    EXPECT_EQ(nullptr, second->ParentNode());

    std::unique_ptr<Core::Xml::XmlText> text(document.CreateTextNode("t"));
    EXPECT_EQ(WrongTypeMessage, ThrownMessage([&] { document.AppendChild(text.get()); }));
    EXPECT_EQ(nullptr, text->ParentNode());

    // Whitespace, comments, instructions and CDATA are accepted at top level any number of times.
    // Only elements are limited, and text is refused.
    EXPECT_NE(nullptr, document.AppendChild(document.CreateWhitespace("\r\n")));
    EXPECT_NE(nullptr, document.AppendChild(document.CreateComment("c")));
    EXPECT_NE(nullptr, document.AppendChild(document.CreateProcessingInstruction("p", "d")));
    EXPECT_NE(nullptr, document.AppendChild(document.CreateCDataSection("x")));
    // A null child is answered with null rather than with an exception.
    EXPECT_EQ(nullptr, document.AppendChild(nullptr));
    // In tree text, a comment shows as #'…', whitespace as W'…', an instruction as ?name'data' and
    // CDATA as C'…'. An element shows by its name, with children in braces.
    EXPECT_EQ("{#'first',a,W'\\r\\n',#'c',?p'd',C'x'}", XmlTreeText(document));
}

TEST(XmlDocumentTest, AppendChildTakesNodesOfAnyDocument)
{
    XmlDocument document;
    XmlDocument other;
    XmlNode* comment = other.CreateComment("from elsewhere");
    // AppendChild, unlike the other insertion methods, accepts a node made by another document and
    // leaves its OwnerDocument pointing at that document.
    EXPECT_EQ(comment, document.AppendChild(comment));
    EXPECT_EQ(&other, comment->OwnerDocument());
}

TEST(XmlDocumentTest, OtherInsertionsTakeTheDocumentsOwnNodesUnderTheSameRules)
{
    XmlDocument document;
    XmlNode* comment = document.AppendChild(document.CreateComment("c"));
    ASSERT_NE(nullptr, comment);

    XmlElement* element = document.CreateElement("a");
    EXPECT_EQ(element, document.InsertBefore(element, comment));
    EXPECT_EQ(document.FirstChild(), element);
    EXPECT_NE(nullptr, document.PrependChild(document.CreateProcessingInstruction("p", "")));
    EXPECT_NE(nullptr, document.InsertAfter(document.CreateWhitespace(" "), element));
    EXPECT_EQ("{?p'',a,W' ',#'c'}", XmlTreeText(document));

    // Moving the one element around is not a second element.
    EXPECT_EQ(element, document.InsertAfter(element, comment));
    // Order is now p, whitespace, comment, element: the element left its old place instead of
    // appearing twice.
    EXPECT_EQ("{?p'',W' ',#'c',a}", XmlTreeText(document));

    // Each of the four other insertion paths keeps the same two rules. A second element throws the
    // 'already has' message, and text throws the wrong-type message. The unchanged tree afterwards
    // shows that no refused call left a partial change.
    std::unique_ptr<XmlElement> second(document.CreateElement("b"));
    EXPECT_EQ(SecondElementMessage, ThrownMessage([&] { document.PrependChild(second.get()); }));
    EXPECT_EQ(SecondElementMessage, ThrownMessage([&] { document.InsertBefore(second.get(), comment); }));
    EXPECT_EQ(SecondElementMessage, ThrownMessage([&] { document.ReplaceChild(second.get(), comment); }));
    std::unique_ptr<Core::Xml::XmlText> text(document.CreateTextNode("t"));
    EXPECT_EQ(WrongTypeMessage, ThrownMessage([&] { document.InsertAfter(text.get(), comment); }));
    EXPECT_EQ(WrongTypeMessage, ThrownMessage([&] { document.ReplaceChild(text.get(), comment); }));
    EXPECT_EQ("{?p'',W' ',#'c',a}", XmlTreeText(document));

    // Replacing the element itself leaves one element.
    std::unique_ptr<XmlNode> old(document.ReplaceChild(second.release(), element));
    EXPECT_EQ(element, old.get());
    EXPECT_EQ("{?p'',W' ',#'c',b}", XmlTreeText(document));

    // A node another document made is refused (null) rather than thrown at.
    XmlDocument other;
    std::unique_ptr<XmlNode> foreign(other.CreateComment("f"));
    EXPECT_EQ(nullptr, document.PrependChild(foreign.get()));
    EXPECT_EQ(nullptr, document.InsertBefore(foreign.get(), comment));
    EXPECT_EQ(nullptr, document.InsertAfter(foreign.get(), comment));
    EXPECT_EQ(nullptr, document.ReplaceChild(foreign.get(), comment));
    // The refused node never got a parent, so the unique_ptr still owns and frees it.
    EXPECT_EQ(nullptr, foreign->ParentNode());
}

TEST(XmlDocumentTest, DocumentElementSkipsOtherNodes)
{
    XmlDocument document;
    // The root comes third, behind a comment and an instruction, so DocumentElement has to look
    // past the first child.
    ASSERT_TRUE(document.LoadXml("<!--c--><?p d?><root/>"));
    ASSERT_NE(nullptr, document.DocumentElement());
    EXPECT_EQ("root", CoreStringText(document.DocumentElement()->Name()));
}

TEST(XmlDocumentTest, FactoriesValidateNamesAndWhitespace)
{
    XmlDocument document;
    struct Row
    {
        const char* label;
        std::function<XmlNode*(XmlDocument&)> create;
        bool made;
    };
    // Accepted names start with a letter or '_' and go on with letters, digits, '-', '.' or ':'.
    // Null comes back for an empty name, a name starting with '-', '.' or a digit, and a name
    // holding a blank or a byte above 127. Whitespace nodes take only space, tab, CR and LF, and
    // the empty string too. Text, comment and CDATA content is never checked, even with '--' or
    // ']]>'.
    static const Row rows[] = {
        {"element a-b.c", [](XmlDocument& d) { return d.CreateElement("a-b.c"); }, true},
        {"element _x:y9", [](XmlDocument& d) { return d.CreateElement("_x:y9"); }, true},
        {"element empty", [](XmlDocument& d) { return d.CreateElement(""); }, false},
        {"element -a", [](XmlDocument& d) { return d.CreateElement("-a"); }, false},
        {"element 1x", [](XmlDocument& d) { return d.CreateElement("1x"); }, false},
        {"element a b", [](XmlDocument& d) { return d.CreateElement("a b"); }, false},
        {"element with a high byte", [](XmlDocument& d) { return d.CreateElement("a\xE9"); }, false},
        {"attribute a", [](XmlDocument& d) { return d.CreateAttribute("a"); }, true},
        {"attribute .a", [](XmlDocument& d) { return d.CreateAttribute(".a"); }, false},
        {"instruction job", [](XmlDocument& d) { return d.CreateProcessingInstruction("job", "x"); }, true},
        {"instruction 9", [](XmlDocument& d) { return d.CreateProcessingInstruction("9", "x"); }, false},
        {"whitespace of all four kinds", [](XmlDocument& d) { return d.CreateWhitespace(" \t\r\n"); }, true},
        {"whitespace empty", [](XmlDocument& d) { return d.CreateWhitespace(""); }, true},
        {"whitespace with x", [](XmlDocument& d) { return d.CreateWhitespace(" x"); }, false},
        {"whitespace with a form feed", [](XmlDocument& d) { return d.CreateWhitespace("\f"); }, false},
        {"text with anything", [](XmlDocument& d) { return d.CreateTextNode("<&>]]>"); }, true},
        {"comment with anything", [](XmlDocument& d) { return d.CreateComment("-- >"); }, true},
        {"cdata with anything", [](XmlDocument& d) { return d.CreateCDataSection(""); }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // No made node is attached to the document, so the unique_ptr frees each one; a refused
        // call answers null and leaves nothing to free.
        std::unique_ptr<XmlNode> node(row.create(document));
        EXPECT_EQ(row.made, node != nullptr);
        if (node) {
            // A made node belongs to the document but has no parent until it is inserted.
            EXPECT_EQ(&document, node->OwnerDocument());
            EXPECT_EQ(nullptr, node->ParentNode());
        }
    }
}

TEST(XmlDocumentTest, CreateTextNodeStopsAtTheFirstNul)
{
    XmlDocument document;
    // Built with an explicit length so the NUL in the middle is kept; the ASSERT confirms all
    // three bytes are there.
    String text(0, 3, "a\0b");
    ASSERT_EQ(3, text.Length());
    // The text node keeps only the bytes before the NUL, while the CDATA section below keeps all
    // three.
    std::unique_ptr<Core::Xml::XmlText> node(document.CreateTextNode(text));
    EXPECT_EQ("a", CoreStringText(node->Value()));
    std::unique_ptr<Core::Xml::XmlCDataSection> cdata(document.CreateCDataSection(text));
    EXPECT_EQ(3, cdata->Value().Length());
}

namespace {

// Every node below node, attributes included, belongs to owner.
void ExpectOwnedBy(const XmlDocument* owner, const XmlNode* node)
{
    // Recurses through every child, so the whole subtree below node is checked. node itself is not
    // checked, which lets a document be passed even though its own OwnerDocument is null.
    for (const XmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
        EXPECT_EQ(owner, child->OwnerDocument()) << XmlTreeText(*child);
        if (child->NodeType() == XmlNodeType::Element) {
            Core::Xml::XmlAttributeCollection* attributes =
                static_cast<const XmlElement*>(child)->Attributes();
            // Attributes are not children, so each element's collection is checked on its own.
            for (int i = 0; i < attributes->Count(); ++i)
                EXPECT_EQ(owner, attributes->Item(i)->OwnerDocument()) << XmlTreeText(*child);
        }
        ExpectOwnedBy(owner, child);
    }
}

// Markup for the copy tests: a comment before the root, and nested elements with attributes, text,
// CDATA and an instruction inside it. CopyTree is its expected tree text.
const char* const CopyMarkup = "<!--top--><config v='1'><group name='g'><server a='x'>s</server></group>"
                               "<![CDATA[c]]><?p d?></config>";
const char* const CopyTree = "{#'top',config[v=\"1\"]{group[name=\"g\"]{server[a=\"x\"]{T's'}},C'c',?p'd'}}";

// The copy works on its own once the source is gone: its nodes are its own, and nodes
// it makes can go anywhere in it.
void ExpectCopyWorksAlone(XmlDocument& copy)
{
    EXPECT_EQ(CopyTree, XmlTreeText(copy));
    ExpectOwnedBy(&copy, &copy);
    XmlElement* group = static_cast<XmlElement*>(copy.SelectSingleNode("config/group"));
    ASSERT_NE(nullptr, group);
    // SetAttribute creates attributes through the element's OwnerDocument, so these calls need the
    // copy to work as an owner. The first call replaces name and the second adds extra.
    group->SetAttribute("name", "changed");
    group->SetAttribute("extra", "e");
    XmlElement* added = copy.CreateElement("server");
    ASSERT_EQ(added, group->AppendChild(added));
    // The path answers the first server, the one copied from the source. The comment goes before
    // it and the new server stays last, giving #'n', server[a="x"], server.
    XmlNode* server = copy.SelectSingleNode("config/group/server");
    ASSERT_NE(nullptr, server);
    EXPECT_NE(nullptr, group->InsertBefore(copy.CreateComment("n"), server));
    EXPECT_EQ("group[name=\"changed\" extra=\"e\"]{#'n',server[a=\"x\"]{T's'},server}", XmlTreeText(*group));
}

}  // namespace

TEST(XmlDocumentTest, AssignedCopyOwnsItsNodesAfterTheSourceIsGone)
{
    XmlDocument copy;
    // The target starts with a tree of its own, so assignment must replace <old/> rather than add
    // to it.
    copy.LoadXml("<old/>");
    {
        XmlDocument source;
        source.PreserveWhitespace = 1;
        ASSERT_TRUE(source.LoadXml(CopyMarkup));
        // The source dies at the end of this scope, and everything after runs on the copy alone;
        // PreserveWhitespace must come across too.
        copy = source;
    }
    EXPECT_EQ(1, copy.PreserveWhitespace);
    ExpectCopyWorksAlone(copy);
}

TEST(XmlDocumentTest, CopyConstructedDocumentOwnsItsNodes)
{
    std::unique_ptr<XmlDocument> source(new XmlDocument());
    ASSERT_TRUE(source->LoadXml(CopyMarkup));
    XmlDocument copy(*source);
    // The source is deleted before any check, so the copy is only proven if none of its nodes are
    // the source's.
    source.reset();
    ExpectCopyWorksAlone(copy);
}

TEST(XmlDocumentTest, DeepCloneOwnsItsNodesShallowCloneIsEmpty)
{
    std::unique_ptr<XmlDocument> source(new XmlDocument());
    source->PreserveWhitespace = 1;
    ASSERT_TRUE(source->LoadXml(CopyMarkup));
    std::unique_ptr<XmlNode> shallow(source->CloneNode(false));
    std::unique_ptr<XmlNode> deep(source->CloneNode(true));
    // Both clones are taken before the source is deleted.
    source.reset();

    ASSERT_EQ(XmlNodeType::Document, shallow->NodeType());
    EXPECT_EQ(nullptr, shallow->FirstChild());
    // A shallow clone has no children but keeps the PreserveWhitespace setting.
    EXPECT_EQ(1, static_cast<XmlDocument*>(shallow.get())->PreserveWhitespace);
    ASSERT_EQ(XmlNodeType::Document, deep->NodeType());
    // A document has no owner, and a cloned one has none either.
    EXPECT_EQ(nullptr, deep->OwnerDocument());
    ExpectCopyWorksAlone(*static_cast<XmlDocument*>(deep.get()));
}

TEST(XmlDocumentTest, AssigningADocumentToItselfKeepsIt)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml(CopyMarkup));
    XmlDocument& same = document;
    // Assigning a document to itself must keep its tree, so the assignment cannot drop the
    // target's children before reading from the source.
    document = same;
    EXPECT_EQ(CopyTree, XmlTreeText(document));
}

TEST(XmlDocumentTest, LoadTable)
{
    struct Row
    {
        const char* label;
        const char* input;
        // Set on the document before each load: 1 keeps whitespace-only text as W nodes, 0 drops
        // it.
        int preserveWhitespace;
        // What Load answers. On false the tree still holds whatever was built before the failure,
        // as the tree column shows.
        bool result;
        ReadState state;  // the reader's state after Load
        const char* tree;
    };
    // End means the whole input was read and Fault means the markup was malformed. Open means Load
    // gave up while the reader was still reading, as with top-level text or a second root.
    const ReadState End = ReadState::EndOfFile;
    const ReadState Fault = ReadState::Error;
    const ReadState Open = ReadState::Reading;
    // An end tag that matches no open element is ignored and leaves the element open, and end tags
    // match names without regard to case. A repeated attribute keeps its last value and moves to
    // the end. Input ending inside an element gives false with End, while a cut comment,
    // instruction, CDATA or doctype gives Fault. Comments and instructions may follow the root,
    // but text or another element may not.
    static const Row rows[] = {
        {"empty input", "", 0, true, End, ""},
        {"empty element", "<a/>", 0, true, End, "{a}"},
        {"empty element with a blank", "<a />", 0, true, End, "{a}"},
        {"empty element with an attribute", "<a x='1' />", 0, true, End, "{a[x=\"1\"]}"},
        {"start and end tag", "<a></a>", 0, true, End, "{a}"},
        {"UTF-8 mark", "\xEF\xBB\xBF<a/>", 0, true, End, "{a}"},
        {"FF EF start", "\xFF\xEF<a/>", 0, true, End, "{a}"},
        {"a lone EF is markup's business", "\xEF<a/>", 0, false, Open, ""},
        {"declaration and doctype", "<?xml version=\"1.0\" encoding=\"utf-8\"?><!DOCTYPE x><a/>", 0, true,
         End, "{a}"},
        {"stylesheet counts as a declaration", "<?xml-stylesheet href='s.xsl'?><a/>", 0, true, End, "{a}"},
        {"processing instruction", "<?job run?><a/>", 0, true, End, "{?job'run',a}"},
        {"instruction with quotes", "<a><?p x='?>' y=\"a b\"?></a>", 0, true, End,
         "{a{?p'x='?>' y=\"a b\"'}}"},
        {"instruction without data", "<a><?p?></a>", 0, true, End, "{a{?p''}}"},
        {"instruction '?' without '>'", "<a><?p x?y></a>", 0, false, Fault, "{a}"},
        {"end tag ignores case", "<r><A></a><b/></r>", 0, true, End, "{r{A,b}}"},
        {"wrong end tag leaves the element open", "<r><a></b><c/></a></r>", 0, true, End, "{r{a{c}}}"},
        {"input ending inside an element", "<a><b>cut", 0, false, End, "{a{b{T'cut'}}}"},
        {"unmatched end tag only", "<a></b>", 0, false, End, "{a}"},
        {"top-level end tag is ignored", "</x><a/>", 0, true, End, "{a}"},
        {"repeated attribute keeps the last value", "<a b='1' b='2'/>", 0, true, End, "{a[b=\"2\"]}"},
        {"replaced attribute moves to the end", "<a b='1' c=\"2\" b='3'/>", 0, true, End,
         "{a[c=\"2\" b=\"3\"]}"},
        {"attributes without a blank between", "<a x='1'y='2'/>", 0, true, End, "{a[x=\"1\" y=\"2\"]}"},
        {"blanks around '='", "<a x = '1'\r\n\ty=\"2\"/>", 0, true, End, "{a[x=\"1\" y=\"2\"]}"},
        {"attribute references", "<a x='&amp;&lt;&#65;&quot;' y=\"'\"/>", 0, true, End,
         "{a[x=\"&<A\"\" y=\"'\"]}"},
        {"named entity in text", "<a>x &amp; y</a>", 0, true, End, "{a{T'x & y'}}"},
        {"numeric references", "<a>&#65;&#x41;&#x4142;&#X61;&#x9;</a>", 0, true, End, "{a{T'AAAa\\t'}}"},
        {"unusable numbers vanish", "<a>[&#300;&#xZZ;&#-1;&#;&#x;&#2147483647;]</a>", 0, true, End,
         "{a{T'[]'}}"},
        {"named entities ignore case", "<a>&lt;&GT;&Amp;&apos;&QUOT;</a>", 0, true, End, "{a{T'<>&'\"'}}"},
        {"empty reference is dropped", "<a>a&;b</a>", 0, true, End, "{a{T'ab'}}"},
        {"unknown entity", "<a>x&foo;y</a>", 0, false, Fault, "{a}"},
        {"bare ampersand", "<a>a & b</a>", 0, false, Fault, "{a}"},
        {"reference without ';'", "<a>x &amp y</a>", 0, false, Fault, "{a}"},
        {"unknown entity in an attribute", "<r><a x='&bad;'/></r>", 0, false, Fault, "{r}"},
        {"unquoted attribute", "<a x=1>", 0, false, Fault, ""},
        {"attribute without a value", "<a x>", 0, false, Fault, ""},
        {"blank inside an attribute name", "<a x y='1'/>", 0, false, Fault, ""},
        {"blank before the element name", "< a>", 0, false, Fault, ""},
        {"line break before the element name", "<\r\na/>", 0, true, End, "{a}"},
        {"slash without '>'", "<a/ >", 0, false, Fault, ""},
        {"slash without '>' after attributes", "<a x='1' / >", 0, false, Fault, ""},
        {"input ends inside a tag", "<a x='1'", 0, false, Fault, ""},
        {"input ends inside a name", "<a", 0, false, Fault, ""},
        {"bad byte in an element name", "<a;b/>", 0, false, Fault, ""},
        {"line break inside an end tag", "<a></\r\na\r\n>", 0, true, End, "{a}"},
        {"blank after an end tag name", "<a></a >", 0, true, End, "{a}"},
        {"two names in an end tag", "<a></a b>", 0, false, Fault, "{a}"},
        {"blank before an end tag name", "<a></ a>", 0, false, Fault, "{a}"},
        {"whitespace dropped", "<a>  </a>", 0, true, End, "{a}"},
        {"whitespace kept", "<a>  </a>", 1, true, End, "{a{W'  '}}"},
        {"layout kept", "<a>\r\n\t<b/>\r\n</a>", 1, true, End, "{a{W'\\r\\n\\t',b,W'\\r\\n'}}"},
        {"top-level layout kept", "\r\n<a/>\r\n", 1, true, End, "{W'\\r\\n',a,W'\\r\\n'}"},
        {"top-level layout dropped", "\r\n<a/>\r\n", 0, true, End, "{a}"},
        {"text keeps its blanks", "<a> x </a>", 0, true, End, "{a{T' x '}}"},
        {"CDATA with brackets inside", "<a><![CDATA[a]]b]]></a>", 0, true, End, "{a{C'a]]b'}}"},
        {"CDATA ending in ']'", "<a><![CDATA[x]]]></a>", 0, true, End, "{a{C'x]'}}"},
        {"CDATA ending in ']]'", "<a><![CDATA[x]]]]></a>", 0, true, End, "{a{C'x]]'}}"},
        {"CDATA with a lone ']'", "<a><![CDATA[]x]]></a>", 0, true, End, "{a{C']x'}}"},
        {"CDATA keeps markup raw", "<a><![CDATA[<b>&amp;</b>]]></a>", 0, true, End, "{a{C'<b>&amp;</b>'}}"},
        {"empty CDATA", "<a><![CDATA[]]></a>", 0, true, End, "{a{C''}}"},
        {"comment with '>' inside", "<a><!-- c > d --></a>", 0, true, End, "{a{#' c > d '}}"},
        {"comment ending in '-'", "<a><!--x---></a>", 0, true, End, "{a{#'x-'}}"},
        {"empty comment", "<a><!----></a>", 0, true, End, "{a{#''}}"},
        {"text before the element", "text<a/>", 0, false, Open, ""},
        {"text after the element", "<a/>text", 0, false, Open, "{a}"},
        {"two top-level elements", "<a/><b/>", 0, false, Open, "{a}"},
        {"comment and instruction after the element", "<a/><!--c--><?p d?>", 0, true, End, "{a,#'c',?p'd'}"},
        // A document cut anywhere is not whole, after its root as inside it.
        {"comment cut after the element", "<a/><!--c", 0, false, Fault, "{a}"},
        {"comment cut inside its end after the element", "<a/><!--c-", 0, false, Fault, "{a}"},
        {"instruction cut after the element", "<a/><?p d", 0, false, Fault, "{a}"},
        {"CDATA cut inside the element", "<a><![CDATA[x]]</a>", 0, false, Fault, "{a}"},
        {"comment cut before the element", "<!--c", 0, false, Fault, ""},
        {"document type cut", "<!DOCTYPE a", 0, false, Fault, ""},
        {"mixed content", "<a>x<b>y</b>z<!--c-->w</a>", 0, true, End, "{a{T'x',b{T'y'},T'z',#'c',T'w'}}"},
        {"high bytes pass unchanged", "<a v='\xE9'>\xFC</a>", 0, true, End, "{a[v=\"\\xE9\"]{T'\\xFC'}}"},
    };
    // Each row is loaded two ways. One goes through an XmlReader over a MemoryStream, which also
    // shows the reader's final state. The other goes through LoadXml, which must agree on both
    // result and tree.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The row's bytes are copied into a String of strlen length, so both paths read exactly
        // the same input with no terminating NUL.
        String input(0, static_cast<int>(std::strlen(row.input)), row.input);
        Core::MemoryStream stream(input.data, input.Length());
        Core::Xml::XmlReader reader(&stream);
        XmlDocument document;
        document.PreserveWhitespace = row.preserveWhitespace;
        EXPECT_EQ(row.result, document.Load(reader));
        EXPECT_EQ(static_cast<int>(row.state), static_cast<int>(reader.State()));
        EXPECT_EQ(row.tree, XmlTreeText(document));

        // A fresh document, so the second load cannot see or reuse the first one's tree.
        XmlDocument again;
        again.PreserveWhitespace = row.preserveWhitespace;
        EXPECT_EQ(row.result, again.LoadXml(input));
        EXPECT_EQ(row.tree, XmlTreeText(again));
    }
}

TEST(XmlDocumentTest, LoadReplacesTheChildren)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a><b/></a>"));
    ASSERT_TRUE(document.LoadXml("<c/>"));
    EXPECT_EQ("{c}", XmlTreeText(document));
    // Empty input is a valid load: it answers true and leaves no children, clearing the earlier
    // <c/>.
    EXPECT_TRUE(document.LoadXml(""));
    EXPECT_EQ(nullptr, document.FirstChild());
}

TEST(XmlDocumentTest, LoadOfAMissingFileFailsAndLeavesNoChildren)
{
    Testing::ScratchFolder folder("XmlDocumentTest.LoadOfAMissingFile");
    XmlDocument document;
    // The document holds <a/> first, so the test shows that a failed load still clears the old
    // tree.
    ASSERT_TRUE(document.LoadXml("<a/>"));
    EXPECT_FALSE(document.Load(String(folder.Child("missing.xml").c_str())));
    EXPECT_EQ(nullptr, document.FirstChild());
}

TEST(XmlDocumentTest, LoadOfANullStreamFails)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a/>"));
    // The cast picks the Stream* overload of Load. A null stream fails and still clears the
    // earlier tree.
    EXPECT_FALSE(document.Load(static_cast<Core::Stream*>(nullptr)));
    EXPECT_EQ(nullptr, document.FirstChild());
}

TEST(XmlDocumentTest, LoadFromAFileSkipsTheMarkAndClosesTheFile)
{
    Testing::ScratchFolder folder("XmlDocumentTest.LoadFromAFile");
    std::string path = folder.Child("in.xml");
    // The file starts with the UTF-8 mark and a declaration and uses CRLF layout. With
    // PreserveWhitespace left at 0, the layout vanishes and only the element tree remains.
    WriteFile(path, "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<a x=\"1\">\r\n  <b>t</b>\r\n</a>\r\n");
    XmlDocument document;
    EXPECT_TRUE(document.Load(String(path.c_str())));
    EXPECT_EQ("{a[x=\"1\"]{b{T't'}}}", XmlTreeText(document));
    // The reader is gone, so the file can be replaced.
    EXPECT_EQ(0, std::remove(path.c_str()));
}

TEST(XmlDocumentTest, LoadFromAStreamStartsAtZeroAndLeavesTheStreamOpen)
{
    const char markup[] = "<a>t</a>";
    Core::MemoryStream stream;
    // Writing leaves the position at 8, the end. The load still finds the whole element, so Load
    // reads the stream from its start rather than from the current position.
    ASSERT_EQ(8, stream.Write(markup, 8));
    ASSERT_EQ(8, stream.Position());
    XmlDocument document;
    EXPECT_TRUE(document.Load(&stream));
    EXPECT_EQ("{a{T't'}}", XmlTreeText(document));
    // Still usable: it was neither closed nor deleted.
    EXPECT_TRUE(stream.Seek(0, Core::Stream::SeekBegin));
    uint8_t first = 0;
    EXPECT_TRUE(stream.ReadByte(first));
    EXPECT_EQ('<', first);
}

TEST(XmlDocumentTest, LoadReadsNoByteBeyondTheInput)
{
    // The markup ends at the last readable byte of a page; one byte more would fault.
    const std::string markup = "<a x='1'><![CDATA[c]]]><!--d--></a>";
    // The markup includes a CDATA section whose content ends in ']' and a comment before the end
    // tag. Both are places where looking ahead for a closing sequence could run past the last
    // byte.
    Testing::GuardPageBuffer buffer(markup.size());
    uint8_t* bytes = buffer.Place(markup.data(), markup.size());
    ASSERT_NE(nullptr, bytes);
    Core::MemoryStream stream(bytes, static_cast<int32_t>(markup.size()));
    XmlDocument document;
    EXPECT_TRUE(document.Load(&stream));
    EXPECT_EQ("{a[x=\"1\"]{C'c]',#'d'}}", XmlTreeText(document));
}

TEST(XmlDocumentTest, WriteToGoldenTable)
{
    struct Row
    {
        const char* label;
        std::function<XmlNode*(XmlDocument&)> build;
        const char* markup;
    };
    // Text escapes '<', '&' and '>' and writes CR, LF and tab as numeric references, leaving
    // quotes and high bytes alone. Attribute values escape '&', '"' and '<' but leave '>' and "'".
    // CDATA, comments and whitespace are written as stored. An element without children closes
    // with ' />'.
    static const Row rows[] = {
        {"element with an attribute and text",
         [](XmlDocument& d) {
             XmlElement* a = d.CreateElement("a");
             a->SetAttribute("x", "1");
             a->AppendChild(d.CreateTextNode("t"));
             return a;
         },
         "<a x=\"1\">t</a>"},
        {"element without children", [](XmlDocument& d) { return d.CreateElement("b"); }, "<b />"},
        {"element with attributes only",
         [](XmlDocument& d) {
             XmlElement* b = d.CreateElement("b");
             b->SetAttribute("x", "1");
             b->SetAttribute("y", "");
             return b;
         },
         "<b x=\"1\" y=\"\" />"},
        {"text escaping", [](XmlDocument& d) { return d.CreateTextNode("a<b & c\r\n"); },
         "a&lt;b &amp; c&#13;&#10;"},
        {"text keeps quotes and high bytes", [](XmlDocument& d) { return d.CreateTextNode("\"'>\xE9\t"); },
         "\"'&gt;\xE9&#9;"},
        {"attribute escaping",
         [](XmlDocument& d) {
             XmlElement* a = d.CreateElement("a");
             a->SetAttribute("href", "q?a=1&b=\"2\"<3>'");
             return a;
         },
         "<a href=\"q?a=1&amp;b=&quot;2&quot;&lt;3>'\" />"},
        {"CDATA verbatim", [](XmlDocument& d) { return d.CreateCDataSection("<&>\r\n"); },
         "<![CDATA[<&>\r\n]]>"},
        {"comment as stored", [](XmlDocument& d) { return d.CreateComment(" <&> "); }, "<!-- <&> -->"},
        {"instruction", [](XmlDocument& d) { return d.CreateProcessingInstruction("job", "run now"); },
         "<?job run now?>"},
        {"instruction without data", [](XmlDocument& d) { return d.CreateProcessingInstruction("name", ""); },
         "<?name ?>"},
        {"whitespace raw", [](XmlDocument& d) { return d.CreateWhitespace("\r\n\t "); }, "\r\n\t "},
        {"nested elements",
         [](XmlDocument& d) {
             XmlElement* a = d.CreateElement("a");
             XmlNode* b = a->AppendChild(d.CreateElement("b"));
             b->AppendChild(d.CreateElement("c"));
             a->AppendChild(d.CreateComment("x"));
             return a;
         },
         "<a><b><c /></b><!--x--></a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        XmlDocument document;
        // The built node is never attached to the document, so the test owns it through the
        // unique_ptr.
        std::unique_ptr<XmlNode> node(row.build(document));
        EXPECT_EQ(row.markup, CoreStringText(Markup(*node)));
    }
}

TEST(XmlDocumentTest, DocumentWritesItsChildrenAndNothingElse)
{
    XmlDocument document;
    document.AppendChild(document.CreateProcessingInstruction("p", "d"));
    document.AppendChild(document.CreateWhitespace("\r\n"));
    document.AppendChild(document.CreateElement("a"));
    document.AppendChild(document.CreateComment("c"));
    // The document adds no declaration or line breaks of its own. Its children are written back to
    // back, and the whitespace node gives the only line break.
    EXPECT_EQ("<?p d?>\r\n<a /><!--c-->", CoreStringText(Markup(document)));
}

namespace {

// A tree with everything that is awkward to write: escaped text, quotes, '&' and '<' in
// attributes, layout whitespace, CDATA ending in ']', comments and instructions.
void BuildAwkwardTree(XmlDocument& document)
{
    document.AppendChild(document.CreateProcessingInstruction("job", "run 'a' \"b\""));
    document.AppendChild(document.CreateWhitespace("\r\n"));
    XmlElement* root = document.CreateElement("root");
    document.AppendChild(root);
    // The value holds '&amp;' literally, so writing must escape its '&' again for the same text to
    // load back.
    root->SetAttribute("url", "http://h/p?a=1&b=2&amp;<x>");
    root->SetAttribute("quotes", "say \"hi\" it's");
    root->SetAttribute("blank", "");
    root->AppendChild(document.CreateWhitespace("\r\n\t"));
    XmlElement* text = document.CreateElement("text");
    root->AppendChild(text);
    text->AppendChild(document.CreateTextNode("a<b & c > d\r\n\"e\" 'f' &amp; \xE9\t"));
    root->AppendChild(document.CreateWhitespace("\r\n\t"));
    XmlElement* data = document.CreateElement("data");
    root->AppendChild(data);
    // One CDATA section ends in ']', the other holds '<![CDATA[' and ']]', and a text node holds
    // ']]>'. Each must be written in a form that loads back as the same node.
    data->AppendChild(document.CreateCDataSection("x]"));
    data->AppendChild(document.CreateComment(" a > b - c "));
    data->AppendChild(document.CreateCDataSection("<![CDATA[ ]]"));
    data->AppendChild(document.CreateTextNode("]]>"));
    XmlElement* empty = document.CreateElement("empty");
    data->AppendChild(empty);
    empty->SetAttribute("n", "1");
    // Whitespace after the last child of root and at top level checks that layout nodes survive in
    // both places.
    root->AppendChild(document.CreateWhitespace(" \t\r\n"));
    document.AppendChild(document.CreateWhitespace("\r\n"));
    document.AppendChild(document.CreateComment("end"));
}

}  // namespace

TEST(XmlDocumentTest, SavedDocumentLoadsBackAsTheSameTree)
{
    XmlDocument original;
    BuildAwkwardTree(original);
    std::string expected = XmlTreeText(original);

    Core::MemoryStream stream;
    // Load then reads the same stream Save wrote into; no seek is needed because Load starts at
    // position zero.
    ASSERT_TRUE(original.Save(&stream));
    XmlDocument loaded;
    // The tree holds whitespace nodes, so the loaded document must keep whitespace for the trees
    // to compare equal.
    loaded.PreserveWhitespace = 1;
    ASSERT_TRUE(loaded.Load(&stream)) << XmlTreeText(loaded);
    EXPECT_EQ(expected, XmlTreeText(loaded));

    // And the second generation writes the same bytes as the first.
    EXPECT_EQ(CoreStringText(Markup(original)), CoreStringText(Markup(loaded)));
}

TEST(XmlDocumentTest, SavedFileLoadsBackAsTheSameTree)
{
    Testing::ScratchFolder folder("XmlDocumentTest.SavedFileLoadsBack");
    String path(folder.Child("version.xml").c_str());
    XmlDocument original;
    BuildAwkwardTree(original);
    ASSERT_TRUE(original.Save(path));

    // Each pass loads the file and saves back over it, so the second pass reads what a loaded
    // document wrote, not the original.
    for (int generation = 0; generation < 2; ++generation) {
        SCOPED_TRACE(generation);
        XmlDocument loaded;
        loaded.PreserveWhitespace = 1;
        ASSERT_TRUE(loaded.Load(path));
        EXPECT_EQ(XmlTreeText(original), XmlTreeText(loaded));
        ASSERT_TRUE(loaded.Save(path));
    }
}

TEST(XmlDocumentTest, SaveReplacesALongerFileWhole)
{
    Testing::ScratchFolder folder("XmlDocumentTest.SaveReplaces");
    std::string path = folder.Child("out.xml");
    // The old file is far longer than '<a />', so the exact match below shows Save truncates the
    // file rather than overwriting it in place.
    WriteFile(path, std::string(500, 'x'));
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a/>"));
    EXPECT_TRUE(document.Save(String(path.c_str())));
    EXPECT_EQ("<a />", FileText(path));
}

TEST(XmlDocumentTest, SaveToAPathThatCannotBeMadeFails)
{
    Testing::ScratchFolder folder("XmlDocumentTest.SaveFails");
    // The path runs through a folder that was never made. Save answers false, and '<missing>'
    // shows it left no file behind.
    std::string path = folder.Child("no such folder\\out.xml");
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a/>"));
    EXPECT_FALSE(document.Save(String(path.c_str())));
    EXPECT_EQ("<missing>", FileText(path));
}

TEST(XmlDocumentTest, SaveOfAnEmptyDocumentMakesAnEmptyFile)
{
    Testing::ScratchFolder folder("XmlDocumentTest.SaveEmpty");
    std::string path = folder.Child("empty.xml");
    WriteFile(path, "old");
    XmlDocument document;
    // An empty document writes zero bytes, and the old content is cut away rather than kept.
    EXPECT_TRUE(document.Save(String(path.c_str())));
    EXPECT_EQ("", FileText(path));
}

TEST(XmlDocumentTest, SaveReportsAStreamThatTakesNothing)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a/>"));
    char buffer[8] = {0};
    // A MemoryStream made over an outside buffer takes no bytes here, and Save must report that by
    // answering false.
    Core::MemoryStream readOnly(buffer, sizeof buffer);
    EXPECT_FALSE(document.Save(&readOnly));
}
