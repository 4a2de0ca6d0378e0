#ifndef UPDATER_MANIFEST_H
#define UPDATER_MANIFEST_H

#include "core/String.h"

namespace Core {
template <typename T> class Array;
namespace Xml {
class XmlDocument;
class XmlElement;
}  // namespace Xml
}  // namespace Core

namespace Tollbeck {
namespace Updater {

// Reading the update manifest, a document from the network: its product elements (children
// of the root named like a "Versions" value, exactly), each product's mirror list under
// "Application", and the dotted versions compared with the installed ones. Static only;
// nothing here touches the system.
class Manifest
{
public:
    Manifest() = delete;

    // The document element's first child element named product exactly, or null.
    static Core::Xml::XmlElement* FindProductElement(Core::Xml::XmlDocument& manifest,
                                                     const Core::String& product);
    // A version has at most this many parts, each of at most LongestVersionPart characters.
    static constexpr int MostVersionParts = 4;
    static constexpr int LongestVersionPart = 10;

    // result := -1, 0 or 1 as version a is older than, equal to or newer than b. False when
    // either text has more parts or a longer part than the bounds above (looked at before
    // anything is split), or when a part reached is not a whole base-10 number (or is
    // 2147483647 or -2147483648).
    static bool CompareVersion(const Core::String& a, const Core::String& b, int& result);
    // True when version has at most MostVersionParts parts of at most LongestVersionPart
    // characters each. Reads no further than one character past the bound.
    static bool IsWithinVersionBounds(const Core::String& version);
    // urls := the texts of the "Url" elements of application (mirror order), from the first
    // one named exactly "Url" on, with later siblings named "Url" in any case; an element
    // without text is skipped.
    static void GetPackageUrls(Core::Xml::XmlElement& application, Core::Array<Core::String>& urls);
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_MANIFEST_H
