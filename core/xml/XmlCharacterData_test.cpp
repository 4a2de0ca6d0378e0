/*
 * Tests escaping and the three character-data kinds side by side. The same input goes through
 * EscapeText, Value, InnerText and WriteTo, which shows which of them escape.
 */
#include "core/xml/XmlCharacterData.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/xml/XmlDocument.h"
#include "core/xml/XmlCDataSection.h"
#include "core/xml/XmlText.h"
#include "core/xml/XmlWhitespace.h"
#include "testing/CoreStringText.h"
#include "testing/XmlTreeText.h"

using Core::String;
using Core::Xml::XmlCharacterData;
using Core::Xml::XmlDocument;
using Testing::CoreStringText;
using Testing::XmlVisibleText;

TEST(XmlCharacterDataTest, EscapeTextTable)
{
    struct Row
    {
        const char* label;
        String text;
        const char* escaped;
    };
    // Expected strings are compared in the form XmlVisibleText gives. The controls row includes an
    // embedded NUL, which becomes "&#0;".
    const Row rows[] = {
        {"empty", String(), ""},
        {"plain", String("abc"), "abc"},
        {"markup bytes", String("a<b & c>d"), "a&lt;b &amp; c&gt;d"},
        {"line break", String("\r\n"), "&#13;&#10;"},
        {"tab and other controls", String(0, 4, "\t\x01\x1F\0"), "&#9;&#1;&#31;&#0;"},
        {"quotes stay", String("\"'"), "\"'"},
        {"space and high bytes stay", String(" \x7F\x80\xFF"), " \\x7F\\x80\\xFF"},
        {"entity text is escaped again", String("&amp;"), "&amp;amp;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // EscapeText is static, so it is tested without any node or document.
        EXPECT_EQ(row.escaped, XmlVisibleText(XmlCharacterData::EscapeText(row.text)));
    }
}

TEST(XmlCharacterDataTest, ValueIsStoredTextInnerTextIsEscaped)
{
    XmlDocument document;
    struct Row
    {
        const char* label;
        XmlCharacterData* node;
        const char* value;
        const char* innerText;
        const char* markup;
    };
    // Each kind stores the text raw and escapes InnerText, but only text nodes escape their
    // markup; CDATA and whitespace write the stored bytes.
    const Row rows[] = {
        {"text", document.CreateTextNode("a<b\r\n"), "a<b\r\n", "a&lt;b&#13;&#10;", "a&lt;b&#13;&#10;"},
        {"cdata", document.CreateCDataSection("a<b\r\n"), "a<b\r\n", "a&lt;b&#13;&#10;",
         "<![CDATA[a<b\r\n]]>"},
        {"whitespace", document.CreateWhitespace("\t\r\n "), "\t\r\n ", "&#9;&#13;&#10; ", "\t\r\n "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The factories leave each node to the caller, and the unique_ptr deletes it after its
        // row.
        std::unique_ptr<XmlCharacterData> node(row.node);
        EXPECT_EQ(row.value, CoreStringText(node->Value()));
        EXPECT_EQ(row.innerText, CoreStringText(node->InnerText()));
        String out;
        node->WriteTo(out);
        EXPECT_EQ(row.markup, CoreStringText(out));
    }
}

TEST(XmlCharacterDataTest, WhitespaceBuiltAroundOtherBytesIsWrittenEscaped)
{
    // Only CreateWhitespace checks the bytes; a node built directly must not write markup.
    Core::Xml::XmlWhitespace node(" <x>&", nullptr);
    String out;
    node.WriteTo(out);
    EXPECT_EQ(" &lt;x&gt;&amp;", CoreStringText(out));
}
