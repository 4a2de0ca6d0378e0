// Markup as the configuration store, the locale loader and the updater read it: the
// reader's walk, the document's Load, the writer, path queries, and the written markup
// loaded once more, which must give the same markup back.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/MemoryStream.h"
#include "core/String.h"
#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlAttributeCollection.h"
#include "core/xml/XmlCharacterData.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlName.h"
#include "core/xml/XmlNode.h"
#include "core/xml/XmlReader.h"
#include "fuzz/FuzzCheck.h"
#include "testing/CoreStringText.h"

namespace {

using Core::String;
using Core::Xml::XmlDocument;
using Core::Xml::XmlElement;
using Core::Xml::XmlNode;
using Core::Xml::XmlNodeType;
using Testing::CoreStringText;

// Bounds the per-node checks, so a large tree costs no more than a few hundred queries.
const int CheckedElements = 64;

std::string Markup(const XmlNode& node)
{
    String out;
    node.WriteTo(out);
    return CoreStringText(out);
}

// Pre-order successor within the tree under root, without recursion.
XmlNode* NextInTree(const XmlNode* root, XmlNode* node)
{
    if (node->FirstChild())
        return node->FirstChild();
    while (node != root && !node->NextSibling())
        node = node->ParentNode();
    return node == root ? nullptr : node->NextSibling();
}

void WalkReader(const uint8_t* data, int32_t size)
{
    Core::MemoryStream stream(const_cast<uint8_t*>(data), size);
    Core::Xml::XmlReader reader(&stream);
    while (reader.Read()) {
        const XmlNodeType type = reader.NodeType();
        // "</>" is an end tag without a name, which closes nothing.
        if (type == XmlNodeType::Element || (type == XmlNodeType::EndElement && reader.Name().Length() > 0))
            FUZZ_CHECK(Core::Xml::IsValidName(reader.Name()));
        if (type == XmlNodeType::Element) {
            for (bool more = reader.MoveToFirstAttribute(); more; more = reader.MoveToNextAttribute()) {
                FUZZ_CHECK(reader.NodeType() == XmlNodeType::Attribute);
                FUZZ_CHECK(Core::Xml::IsValidName(reader.Name()));
            }
            FUZZ_CHECK(!reader.MoveToNextAttribute());
        }
    }
    FUZZ_CHECK(reader.State() == Core::Xml::ReadState::EndOfFile ||
               reader.State() == Core::Xml::ReadState::Error);
    FUZZ_CHECK(!reader.Read());
}

// A processing instruction cut off inside a quote at the end of the input keeps the open
// quote; written out, its "?>" then falls inside the quote and the next load reads past it.
bool HasOpenQuote(const String& data)
{
    char quote = 0;
    for (int i = 0; i < data.Length(); ++i) {
        if (quote != 0 && data[i] == quote)
            quote = 0;
        else if (quote == 0 && (data[i] == '\'' || data[i] == '"'))
            quote = data[i];
    }
    return quote != 0;
}

// Instructions the markup cannot carry back: one cut off inside a quote, and one whose
// target begins with "xml" (quoted bytes inside "<?x'..'ml" leave that target), which is
// written as "<?xml" and so reads back as a declaration, which leaves no node.
bool ReadsBackAlike(const XmlDocument& document)
{
    for (XmlNode* node = document.FirstChild(); node; node = NextInTree(&document, node)) {
        if (node->NodeType() == XmlNodeType::ProcessingInstruction &&
            (HasOpenQuote(node->InnerText()) || node->Name().StartsWith("xml")))
            return false;
    }
    return true;
}

void AppendCounted(std::string& out, char kind, const std::string& text)
{
    out += kind + std::to_string(text.size()) + ':' + text;
}

// The tree as a text that ignores what the markup cannot carry: neighbouring text and
// whitespace nodes (left beside each other when a declaration or a stray end tag between
// them was dropped) read back as one, so they count as one run of characters here; an
// empty one (text of unusable references only, "&#300;") writes nothing and is no run.
std::string Content(const XmlNode& parent)
{
    std::string out;
    std::string characters;
    for (const XmlNode* node = parent.FirstChild(); node; node = node->NextSibling()) {
        const XmlNodeType type = node->NodeType();
        if (type == XmlNodeType::Text || type == XmlNodeType::Whitespace) {
            characters += CoreStringText(static_cast<const Core::Xml::XmlCharacterData*>(node)->Value());
            continue;
        }
        if (!characters.empty())
            AppendCounted(out, 'T', characters);
        characters.clear();
        switch (type) {
        case XmlNodeType::Element: {
            auto* attributes = static_cast<const XmlElement*>(node)->Attributes();
            AppendCounted(out, 'E', CoreStringText(node->Name()));
            for (int32_t i = 0; i < attributes->Count(); ++i) {
                AppendCounted(out, 'A', CoreStringText(attributes->Item(i)->Name()));
                AppendCounted(out, '=', CoreStringText(attributes->Item(i)->Value()));
            }
            out += '{' + Content(*node) + '}';
            break;
        }
        case XmlNodeType::CDataSection:
            AppendCounted(out, 'C',
                          CoreStringText(static_cast<const Core::Xml::XmlCharacterData*>(node)->Value()));
            break;
        default:
            AppendCounted(out, static_cast<char>('0' + static_cast<int>(type)), CoreStringText(node->Name()));
            AppendCounted(out, '=', CoreStringText(node->InnerText()));
            break;
        }
    }
    if (!characters.empty())
        AppendCounted(out, 'T', characters);
    return out;
}

// The path of an element from the document: each step its name and its index among the
// siblings of that name, or "*" and its index among all sibling elements.
String PathOf(const XmlElement* element, bool anyName)
{
    std::vector<std::string> steps;
    for (const XmlNode* node = element; node->NodeType() == XmlNodeType::Element; node = node->ParentNode()) {
        int index = 0;
        for (const XmlNode* sibling = node->PreviousSibling(); sibling;
             sibling = sibling->PreviousSibling()) {
            if (sibling->NodeType() == XmlNodeType::Element &&
                (anyName || sibling->Name().Equals(node->Name(), false)))
                ++index;
        }
        steps.push_back((anyName ? std::string("*") : CoreStringText(node->Name())) + "[" +
                        std::to_string(index) + "]");
    }
    std::string path;
    for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        path += (path.empty() ? "" : "/") + *step;
    return String(path.c_str());
}

bool IsInTree(const XmlDocument& document, const XmlNode* node)
{
    while (node && node != &document)
        node = node->ParentNode();
    return node == &document;
}

void CheckQueries(const XmlDocument& document)
{
    static const char* const fixed[] = {"",
                                        "/",
                                        "//",
                                        "*",
                                        "[0]",
                                        "[]",
                                        "[",
                                        "]",
                                        "@",
                                        "@x",
                                        "text()",
                                        "*/text()",
                                        "*[1]/*[-1]",
                                        "*[2147483647]",
                                        "*[-2147483648]",
                                        "*[99999999999]",
                                        "*[ 1]",
                                        "*[+0]",
                                        "*/@",
                                        "a/b[x]",
                                        "a]"};
    for (const char* path : fixed) {
        const XmlNode* found = document.SelectSingleNode(path);
        FUZZ_CHECK(!found || IsInTree(document, found) || found->NodeType() == XmlNodeType::Attribute);
    }

    int checked = 0;
    for (XmlNode* node = document.FirstChild(); node && checked < CheckedElements;
         node = NextInTree(&document, node)) {
        if (node->NodeType() == XmlNodeType::Text) {
            // Text from the input as a path: anything may come back, but only from this tree.
            const XmlNode* found =
                document.SelectSingleNode(static_cast<Core::Xml::XmlCharacterData*>(node)->Value());
            FUZZ_CHECK(!found || IsInTree(document, found) || found->NodeType() == XmlNodeType::Attribute);
            continue;
        }
        if (node->NodeType() != XmlNodeType::Element)
            continue;
        ++checked;
        auto* element = static_cast<XmlElement*>(node);
        const String path = PathOf(element, false);
        FUZZ_CHECK(document.SelectSingleNode(path) == element);
        FUZZ_CHECK(document.SelectSingleNode(PathOf(element, true)) == element);

        Core::Array<XmlElement*> named;
        const XmlNode* parent = element->ParentNode();
        const int32_t count = parent->GetChildElements(element->Name(), named);
        FUZZ_CHECK(count == named.Count() && count >= 1);

        Core::Xml::XmlAttributeCollection* attributes = element->Attributes();
        for (int32_t i = 0; i < attributes->Count(); ++i) {
            Core::Xml::XmlAttribute* attribute = attributes->Item(i);
            String attributePath(path);
            attributePath.Append("/@");
            attributePath.Append(attribute->Name());
            FUZZ_CHECK(document.SelectSingleNode(attributePath) == attribute);
        }

        XmlNode* firstText = element->FirstChild();
        while (firstText && firstText->NodeType() != XmlNodeType::Text)
            firstText = firstText->NextSibling();
        String textPath(path);
        textPath.Append("/text()");
        FUZZ_CHECK(document.SelectSingleNode(textPath) == firstText);
    }
}

// Removes the whitespace nodes a document loaded with PreserveWhitespace holds.
void DropWhitespace(XmlDocument& document)
{
    std::vector<XmlNode*> whitespace;
    for (XmlNode* node = document.FirstChild(); node; node = NextInTree(&document, node)) {
        if (node->NodeType() == XmlNodeType::Whitespace)
            whitespace.push_back(node);
    }
    for (XmlNode* node : whitespace) {
        std::unique_ptr<XmlNode> removed(node->ParentNode()->RemoveChild(node));
        FUZZ_CHECK(removed.get() == node);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT32_MAX)
        return 0;
    WalkReader(data, static_cast<int32_t>(size));

    const String input(0, static_cast<int>(size), reinterpret_cast<const char*>(data));
    XmlDocument document;
    document.PreserveWhitespace = 1;
    const bool loaded = document.LoadXml(input);
    const std::string markup = Markup(document);
    document.InnerText();

    // Without PreserveWhitespace the same input loads alike, less its whitespace.
    XmlDocument plain;
    FUZZ_CHECK(plain.LoadXml(input) == loaded);
    if (!loaded)
        return 0;

    CheckQueries(document);

    // Saved to a stream, the same markup in one write.
    Core::MemoryStream saved;
    FUZZ_CHECK(document.Save(&saved));
    FUZZ_CHECK(saved.Length() == static_cast<int32_t>(markup.size()));
    FUZZ_CHECK(markup.empty() || std::memcmp(saved.GetBuffer(), markup.data(), markup.size()) == 0);

    std::unique_ptr<XmlNode> clone(document.CloneNode(true));
    FUZZ_CHECK(Markup(*clone) == markup);
    XmlDocument copy(document);
    FUZZ_CHECK(Markup(copy) == markup);

    // What the writer wrote loads again to the same content (short of the instructions
    // above), and from then on the markup stays as it is.
    XmlDocument again;
    again.PreserveWhitespace = 1;
    FUZZ_CHECK(again.LoadXml(String(0, static_cast<int>(markup.size()), markup.data())));
    if (ReadsBackAlike(document)) {
        FUZZ_CHECK(Content(again) == Content(document));
        const std::string second = Markup(again);
        XmlDocument third;
        third.PreserveWhitespace = 1;
        FUZZ_CHECK(third.LoadXml(String(0, static_cast<int>(second.size()), second.data())));
        FUZZ_CHECK(Markup(third) == second);
    }

    DropWhitespace(document);
    FUZZ_CHECK(Markup(document) == Markup(plain));
    return 0;
}
