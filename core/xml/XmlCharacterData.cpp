/*
 * Holds the unescaped text shared by text, CDATA and whitespace nodes and escapes it for output:
 * WriteTo and InnerText both pass the stored value through EscapeText, while Value answers it raw.
 */
#include "core/xml/XmlCharacterData.h"

#include <cstdint>
#include <cstdio>

namespace Core {
namespace Xml {

XmlCharacterData::XmlCharacterData(const String& value, XmlDocument* ownerDocument)
    : XmlNode(ownerDocument), value(value)
{
}

XmlCharacterData::~XmlCharacterData() = default;

void XmlCharacterData::WriteTo(String& out) const
{
    out.Append(EscapeText(value));
}

String XmlCharacterData::InnerText() const
{
    return EscapeText(value);
}

XmlNode* XmlCharacterData::AppendChild(XmlNode* child)
{
    ThrowCannotContainNodes();
}

String XmlCharacterData::Value() const
{
    return value;
}

String XmlCharacterData::EscapeText(const String& text)
{
    String escaped;
    // The result is never shorter than the input, so the input length is a lower bound to reserve.
    escaped.Reserve(text.Length());
    // Bytes that stay as they are go over in runs, between the ones that are replaced.
    int start = 0;
    for (int i = 0; i < text.Length(); ++i) {
        // Unsigned, so bytes 128 and above compare as large values and stay unchanged instead of
        // passing c < 32.
        uint8_t c = static_cast<uint8_t>(text[i]);
        // Large enough for the longest reference, "&#31;", and its NUL.
        char reference[8];
        const char* replacement = nullptr;
        if (c < 32) {
            snprintf(reference, sizeof(reference), "&#%u;", static_cast<unsigned>(c));
            replacement = reference;
        } else if (c == '&') {
            replacement = "&amp;";
        } else if (c == '<') {
            replacement = "&lt;";
        } else if (c == '>') {
            replacement = "&gt;";
        }
        if (!replacement)
            continue;
        // Flush the unchanged run before the replacement. For "a<b" the loop appends "a", then
        // "&lt;", and start moves to 2.
        if (i > start)
            escaped.Append(text.data + start, i - start);
        escaped.Append(replacement);
        start = i + 1;
    }
    // Appends the tail after the last replacement ("b" in that example), or the whole text when
    // nothing was replaced.
    if (text.Length() > start)
        escaped.Append(text.data + start, text.Length() - start);
    return escaped;
}

}  // namespace Xml
}  // namespace Core
