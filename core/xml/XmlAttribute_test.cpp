/*
 * Tests how an attribute handles its value: creation, setting, cloning, and the escaping WriteTo
 * applies when it writes name="value" markup.
 */
#include "core/xml/XmlAttribute.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/xml/XmlDocument.h"
#include "testing/CoreStringText.h"

using Core::String;
using Core::Xml::XmlAttribute;
using Core::Xml::XmlDocument;
using Core::Xml::XmlNode;
using Testing::CoreStringText;

TEST(XmlAttributeTest, ValueAndKind)
{
    XmlDocument document;
    std::unique_ptr<XmlAttribute> attribute(document.CreateAttribute("name"));
    EXPECT_EQ(1u, static_cast<uint32_t>(attribute->NodeType()));
    EXPECT_EQ("name", CoreStringText(attribute->Name()));
    EXPECT_EQ("", CoreStringText(attribute->Value()));
    EXPECT_TRUE(attribute->SetValue("a&b"));
    EXPECT_EQ("a&b", CoreStringText(attribute->Value()));
    // Unlike character data, InnerText answers the value without escaping.
    EXPECT_EQ("a&b", CoreStringText(attribute->InnerText()));

    // A shallow clone still carries the value and the same owner document.
    std::unique_ptr<XmlNode> clone(attribute->CloneNode(false));
    EXPECT_EQ("a&b", CoreStringText(clone->InnerText()));
    EXPECT_EQ(&document, clone->OwnerDocument());
}

TEST(XmlAttributeTest, WriteToEscapesQuotesAmpersandsAndLessThan)
{
    struct Row
    {
        const char* value;
        const char* markup;
    };
    // Only the double quote, '&' and '<' are replaced. '>', apostrophes and tabs pass through, and
    // entity text already in the value is escaped again.
    static const Row rows[] = {
        {"", "n=\"\""},
        {"plain", "n=\"plain\""},
        {"say \"hi\"", "n=\"say &quot;hi&quot;\""},
        {"a=1&b=2", "n=\"a=1&amp;b=2\""},
        {"1<2>0", "n=\"1&lt;2>0\""},
        {"it's", "n=\"it's\""},
        {"&amp;", "n=\"&amp;amp;\""},
        {"tab\there", "n=\"tab\there\""},
    };
    XmlDocument document;
    std::unique_ptr<XmlAttribute> attribute(document.CreateAttribute("n"));
    // One attribute serves every row; out is fresh each time because WriteTo appends.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        attribute->SetValue(row.value);
        String out;
        attribute->WriteTo(out);
        EXPECT_EQ(row.markup, CoreStringText(out));
    }
}
