/*
 * Reads the update manifest with static helpers. FindProductElement picks a product child of the
 * root, GetPackageUrls collects that product's mirror texts in order, and CompareVersion orders
 * two dotted versions. CompareVersion first runs IsWithinVersionBounds on both texts, so an
 * oversized attribute is refused by one short scan before any Split or parse.
 */
#include "updater/Manifest.h"

#include "core/Array.h"
#include "core/Convert.h"
#include "core/xml/XmlCharacterData.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"

namespace Tollbeck {
namespace Updater {

namespace {

// The text of a "Url" element: the value of its first child when that is text.
Core::String UrlText(const Core::Xml::XmlNode& element)
{
    // Only the first child counts: <Url/> or <Url><x>...</x></Url> gives an empty text, which
    // GetPackageUrls then skips.
    const Core::Xml::XmlCharacterData* text =
        dynamic_cast<const Core::Xml::XmlCharacterData*>(element.FirstChild());
    return text != nullptr ? text->Value() : Core::String();
}

bool IsUrlElement(const Core::Xml::XmlNode& node)
{
    // The node-type test keeps text and comment siblings between the Url elements from matching.
    return node.NodeType() == Core::Xml::XmlNodeType::Element && node.Name().Equals("Url");
}

}  // namespace

Core::Xml::XmlElement* Manifest::FindProductElement(Core::Xml::XmlDocument& manifest,
                                                    const Core::String& product)
{
    Core::Xml::XmlElement* root = manifest.DocumentElement();
    // A document with no root has no product.
    if (root == nullptr)
        return nullptr;
    for (Core::Xml::XmlNode* node = root->FirstChild(); node != nullptr; node = node->NextSibling()) {
        // Only element children of the root are looked at, and the first match wins.
        if (node->NodeType() == Core::Xml::XmlNodeType::Element && node->Name().Equals(product, false))
            return static_cast<Core::Xml::XmlElement*>(node);
    }
    return nullptr;
}

bool Manifest::IsWithinVersionBounds(const Core::String& version)
{
    int parts = 1;
    int partLength = 0;
    for (int i = 0; i < version.Length(); ++i) {
        if (version[i] == '.') {
            // parts is the number of dots plus one, so a fourth dot makes five and refuses.
            // partLength counts from the last dot, so an eleventh character in one part refuses.
            // Either way the scan stops at that character.
            if (++parts > MostVersionParts)
                return false;
            partLength = 0;
        } else if (++partLength > LongestVersionPart) {
            return false;
        }
    }
    return true;
}

bool Manifest::CompareVersion(const Core::String& a, const Core::String& b, int& result)
{
    // A manifest's attribute may be megabytes long: refused before it is split.
    if (!IsWithinVersionBounds(a) || !IsWithinVersionBounds(b))
        return false;
    Core::Array<Core::String> partsA;
    Core::Array<Core::String> partsB;
    a.Split('.', partsA);
    b.Split('.', partsB);
    // The walk follows a's parts, so a part of b past the end of a is never parsed.
    for (int i = 0; i < partsA.Count(); ++i) {
        if (i >= partsB.Count()) {
            // b ran out first. For "1.2.0" against "1.2", a is newer, and its extra part is never
            // parsed.
            result = 1;
            return true;
        }
        int32_t numberA = 0;
        int32_t numberB = 0;
        if (!Core::Convert::TryParseInt32(partsA.items[i], numberA) ||
            !Core::Convert::TryParseInt32(partsB.items[i], numberB))
            return false;
        // An unparsable part is only reached if no earlier part differed: "1.2.x" against "1.3"
        // stops at 2 < 3 and gives -1.
        if (numberA != numberB) {
            result = numberA < numberB ? -1 : 1;
            return true;
        }
    }
    // Every part of a matched. Equal counts give 0; otherwise b has more parts, so a is older, and
    // "1.2" against "1.2.0" gives -1.
    result = partsA.Count() == partsB.Count() ? 0 : -1;
    return true;
}

void Manifest::GetPackageUrls(Core::Xml::XmlElement& application, Core::Array<Core::String>& urls)
{
    // Cleared first, so an application with no Url element leaves urls empty.
    urls.Resize(0);
    // Siblings before this first Url are never looked at.
    Core::Xml::XmlElement* first = application.GetChildElement("Url");
    int count = 0;
    for (Core::Xml::XmlNode* node = first; node != nullptr; node = node->NextSibling()) {
        if (IsUrlElement(*node) && UrlText(*node).Length() > 0)
            ++count;
    }
    // The first pass counts, so the array is sized once. The index < count bound keeps the second
    // pass inside it.
    urls.Resize(count);
    int index = 0;
    for (Core::Xml::XmlNode* node = first; node != nullptr && index < count; node = node->NextSibling()) {
        if (!IsUrlElement(*node))
            continue;
        Core::String text = UrlText(*node);
        if (text.Length() > 0)
            urls.items[index++] = text;
    }
}

}  // namespace Updater
}  // namespace Tollbeck
