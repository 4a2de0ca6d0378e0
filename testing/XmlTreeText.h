/*
 * Renders a node tree as one comparable line of text. XmlVisibleText escapes control and high
 * bytes, and XmlTreeText recurses over children to build the line.
 */
#ifndef TESTING_XMLTREETEXT_H
#define TESTING_XMLTREETEXT_H

#include <cstdio>
#include <string>

#include "core/String.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlCharacterData.h"
#include "core/xml/XmlComment.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlNode.h"
#include "core/xml/XmlProcessingInstruction.h"

namespace Testing {

// A Core::String as readable text: control bytes and bytes above 126 as \r, \n, \t, \xHH.
inline std::string XmlVisibleText(const Core::String& text)
{
    std::string result;
    for (int i = 0; i < text.Length(); ++i) {
        // The byte is read unsigned, so bytes above 127 print as \x80..\xFF rather than as
        // negative values.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r')
            result += "\\r";
        else if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c < 32 || c > 126) {
            char hex[8];
            // Eight bytes are enough for a backslash, an 'x', two hex digits and the terminator.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            result += hex;
        } else
            result += static_cast<char>(c);
    }
    return result;
}

// A one-line picture of a node and its subtree, for comparing trees in assertions:
// element a[x="1"]{...}, text T'..', whitespace W'..', CDATA C'..', comment #'..',
// processing instruction ?target'data', document {...}. Children are separated by ','.
inline std::string XmlTreeText(const Core::Xml::XmlNode& node)
{
    using Core::Xml::XmlNodeType;
    std::string text;
    switch (node.NodeType()) {
    // Element is the only case that breaks rather than returns, so only elements, and node types
    // handled by default, go on to print their children.
    case XmlNodeType::Element: {
        const auto& element = static_cast<const Core::Xml::XmlElement&>(node);
        text += XmlVisibleText(element.Name());
        Core::Xml::XmlAttributeCollection* attributes = element.Attributes();
        if (attributes->Count() > 0) {
            text += "[";
            // Attributes appear in collection order, separated by single spaces; for example,
            // a[x="1" y="2"].
            for (int i = 0; i < attributes->Count(); ++i) {
                if (i > 0)
                    text += " ";
                text += XmlVisibleText(attributes->Item(i)->Name()) + "=\"" +
                        XmlVisibleText(attributes->Item(i)->Value()) + "\"";
            }
            text += "]";
        }
        break;
    }
    // Character data, comments, processing instructions and attributes return here, so any
    // children they have are not printed.
    case XmlNodeType::Text:
        return "T'" + XmlVisibleText(static_cast<const Core::Xml::XmlCharacterData&>(node).Value()) + "'";
    case XmlNodeType::Whitespace:
        return "W'" + XmlVisibleText(static_cast<const Core::Xml::XmlCharacterData&>(node).Value()) + "'";
    case XmlNodeType::CDataSection:
        return "C'" + XmlVisibleText(static_cast<const Core::Xml::XmlCharacterData&>(node).Value()) + "'";
    case XmlNodeType::Comment:
        return "#'" + XmlVisibleText(static_cast<const Core::Xml::XmlComment&>(node).Text()) + "'";
    case XmlNodeType::ProcessingInstruction: {
        const auto& instruction = static_cast<const Core::Xml::XmlProcessingInstruction&>(node);
        return "?" + XmlVisibleText(instruction.Target()) + "'" + XmlVisibleText(instruction.Data()) + "'";
    }
    case XmlNodeType::Attribute:
        return "@" + XmlVisibleText(node.Name()) + "=\"" + XmlVisibleText(node.InnerText()) + "\"";
    // Other node types, such as the document, print no name, only their children in braces.
    default:
        break;
    }
    // A node without children prints no braces. For example, <a x="1">hi<b/></a> gives
    // a[x="1"]{T'hi',b}.
    if (node.FirstChild()) {
        text += "{";
        for (const Core::Xml::XmlNode* child = node.FirstChild(); child; child = child->NextSibling()) {
            if (child != node.FirstChild())
                text += ",";
            // The recursion goes as deep as the tree does.
            text += XmlTreeText(*child);
        }
        text += "}";
    }
    return text;
}

}  // namespace Testing

#endif  // TESTING_XMLTREETEXT_H
