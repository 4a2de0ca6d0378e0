/*
 * Tests for XmlElement: its node kind and name, setting, replacing and looking up attributes,
 * refusing invalid attribute names, shallow and deep cloning, InnerText, and an element with no
 * owner document. XmlTreeText renders a node as name[attributes]{children}, with T'...' for a text
 * node, so each expectation states a whole subtree in one string.
 */
#include "core/xml/XmlElement.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlText.h"
#include "testing/CoreStringText.h"
#include "testing/XmlTreeText.h"

using Core::String;
using Core::Xml::XmlDocument;
using Core::Xml::XmlElement;
using Core::Xml::XmlNode;
using Core::Xml::XmlNodeType;
using Testing::CoreStringText;
using Testing::XmlTreeText;

TEST(XmlElementTest, KindAndName)
{
    XmlDocument document;
    std::unique_ptr<XmlElement> element(document.CreateElement("Item"));
    // 8 is XmlNodeType::Element in the fixed numbering.
    EXPECT_EQ(8u, static_cast<uint32_t>(element->NodeType()));
    EXPECT_EQ("Item", CoreStringText(element->Name()));
    EXPECT_EQ(&document, element->OwnerDocument());
    EXPECT_EQ(0, element->Attributes()->Count());
    // The attribute collection points back at the element that holds it.
    EXPECT_EQ(element.get(), element->Attributes()->OwnerElement());
}

TEST(XmlElementTest, ASetAttributeAgainMovesItToTheEnd)
{
    XmlDocument document;
    std::unique_ptr<XmlElement> element(document.CreateElement("e"));
    element->SetAttribute("a", "1");
    element->SetAttribute("b", "2");
    element->SetAttribute("a", "3");
    // Setting a again drops the old a and appends the new one, so b, set second, now comes first.
    EXPECT_EQ("e[b=\"2\" a=\"3\"]", XmlTreeText(*element));
    EXPECT_EQ("3", CoreStringText(element->GetAttribute("a")));
    // Lookup is case-sensitive: A does not find a.
    EXPECT_EQ("", CoreStringText(element->GetAttribute("A")));
    EXPECT_EQ("", CoreStringText(element->GetAttribute("missing")));
    EXPECT_EQ("2", CoreStringText(element->GetAttribute(String("b"))));
}

TEST(XmlElementTest, SetAttributeWithAnInvalidNameAddsNothing)
{
    XmlDocument document;
    std::unique_ptr<XmlElement> element(document.CreateElement("e"));
    // Refused in turn: a name starting with a digit, an empty name, a null pointer and a name with
    // a space; none of them throws.
    element->SetAttribute("1x", "v");
    element->SetAttribute("", "v");
    element->SetAttribute(static_cast<const char*>(nullptr), "v");
    element->SetAttribute(String("a b"), String("v"));
    EXPECT_EQ(0, element->Attributes()->Count());
}

TEST(XmlElementTest, SetAttributeFormsAgreeAndStopAtNul)
{
    XmlDocument document;
    std::unique_ptr<XmlElement> element(document.CreateElement("e"));
    element->SetAttribute(String("s"), String("1"));
    element->SetAttribute("c", String("2"));
    element->SetAttribute("p", "3");
    // The value holds a NUL after a, so only a is stored.
    element->SetAttribute("n", String(0, 3, "a\0b"));
    element->SetAttribute("empty", String());
    // A null value pointer stores an empty value rather than refusing the attribute.
    element->SetAttribute("null", static_cast<const char*>(nullptr));
    EXPECT_EQ("e[s=\"1\" c=\"2\" p=\"3\" n=\"a\" empty=\"\" null=\"\"]", XmlTreeText(*element));
    // Attributes made by SetAttribute take the element's owner document.
    for (int i = 0; i < element->Attributes()->Count(); ++i)
        EXPECT_EQ(&document, element->Attributes()->Item(i)->OwnerDocument());
}

TEST(XmlElementTest, ShallowCloneKeepsAttributesAndDropsChildren)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<r><e a='1' b='2'><c/>t</e></r>"));
    XmlElement* source = document.DocumentElement()->GetChildElement("e");
    ASSERT_NE(nullptr, source);

    // A shallow clone keeps both attributes but neither the child element c nor the text t.
    std::unique_ptr<XmlNode> shallow(source->CloneNode(false));
    EXPECT_EQ("e[a=\"1\" b=\"2\"]", XmlTreeText(*shallow));
    EXPECT_EQ(nullptr, shallow->ParentNode());
    EXPECT_EQ(&document, shallow->OwnerDocument());

    std::unique_ptr<XmlNode> deep(source->CloneNode(true));
    // The deep clone copies both children, and they share the source's owner document.
    EXPECT_EQ("e[a=\"1\" b=\"2\"]{c,T't'}", XmlTreeText(*deep));
    EXPECT_EQ(&document, deep->FirstChild()->OwnerDocument());
    // The clone shares nothing with its source.
    static_cast<XmlElement*>(deep.get())->SetAttribute("a", "changed");
    EXPECT_EQ("1", CoreStringText(source->GetAttribute("a")));
    // The loaded tree still holds the source unchanged, and the clone was never inserted into it.
    EXPECT_EQ("r{e[a=\"1\" b=\"2\"]{c,T't'}}", XmlTreeText(*document.DocumentElement()));
}

TEST(XmlElementTest, InnerTextJoinsTheChildrenEscaped)
{
    XmlDocument document;
    ASSERT_TRUE(document.LoadXml("<a>x<b>&lt;y</b><!--c--><![CDATA[&]]></a>"));
    // These are joined in document order: the text x, b's text kept escaped as &lt;y, the
    // comment's c, and the CDATA's & escaped to &amp;. The document's InnerText gives the same
    // result.
    EXPECT_EQ("x&lt;yc&amp;", CoreStringText(document.DocumentElement()->InnerText()));
    EXPECT_EQ("x&lt;yc&amp;", CoreStringText(document.InnerText()));
}

TEST(XmlElementTest, ElementOutsideAnyDocumentStillTakesAttributes)
{
    // With a null owner document, SetAttribute still checks names, so 2b is dropped, and a deep
    // clone keeps the one valid attribute.
    XmlElement element("loose", nullptr);
    element.SetAttribute("a", "1");
    element.SetAttribute("2b", "x");
    EXPECT_EQ("loose[a=\"1\"]", XmlTreeText(element));
    std::unique_ptr<XmlNode> clone(element.CloneNode(true));
    EXPECT_EQ("loose[a=\"1\"]", XmlTreeText(*clone));
}
