// What the updater reads from others: the update manifest from the network (its product
// elements, mirror lists and dotted versions) and the requests any local user writes to its
// pipe. The same bytes go to each reader; each answer is checked against the documented rules.
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/String.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "core/xml/XmlNode.h"
#include "core/xml/XmlNodeType.h"
#include "fuzz/FuzzCheck.h"
#include "updater/InstallRequest.h"
#include "updater/Manifest.h"

namespace {

using Core::String;
using Tollbeck::Updater::InstallRequest;
using Tollbeck::Updater::Manifest;

std::string Text(const String& text)
{
    return text.data ? std::string(text.data, static_cast<size_t>(text.Length())) : std::string();
}

bool SameIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::char_traits<char>::length(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Every product element found is the first child of the root with that exact name, and its
// mirror list holds only non-empty texts, no more than it has "Url" elements.
void CheckManifest(const String& text)
{
    Core::Xml::XmlDocument manifest;
    manifest.LoadXml(text);
    Core::Xml::XmlElement* root = manifest.DocumentElement();
    if (root == nullptr)
        return;
    int looked = 0;
    for (Core::Xml::XmlNode* node = root->FirstChild(); node != nullptr && looked < 16;
         node = node->NextSibling()) {
        if (node->NodeType() != Core::Xml::XmlNodeType::Element || node->Name().Length() == 0)
            continue;
        ++looked;
        Core::Xml::XmlElement* product = Manifest::FindProductElement(manifest, node->Name());
        FUZZ_CHECK(product != nullptr);
        FUZZ_CHECK(Text(product->Name()) == Text(node->Name()));
        for (Core::Xml::XmlNode* earlier = root->FirstChild(); earlier != product;
             earlier = earlier->NextSibling())
            FUZZ_CHECK(earlier->NodeType() != Core::Xml::XmlNodeType::Element ||
                       Text(earlier->Name()) != Text(node->Name()));
        Core::Xml::XmlElement* application = product->GetChildElement("Application");
        if (application == nullptr)
            continue;
        int urlElements = 0;
        for (Core::Xml::XmlNode* child = application->FirstChild(); child != nullptr;
             child = child->NextSibling()) {
            if (child->NodeType() == Core::Xml::XmlNodeType::Element &&
                SameIgnoringCase(Text(child->Name()), "Url"))
                ++urlElements;
        }
        Core::Array<String> urls;
        Manifest::GetPackageUrls(*application, urls);
        FUZZ_CHECK(urls.Count() <= urlElements);
        for (int i = 0; i < urls.Count(); ++i)
            FUZZ_CHECK(urls.items[i].Length() > 0);
    }
}

// Comparing is an order: a version equals itself, and swapping the two sides swaps the answer
// (and fails exactly when the other way fails).
void CheckVersions(const std::string& input)
{
    std::vector<String> lines;
    size_t start = 0;
    while (start <= input.size() && lines.size() < 8) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        lines.push_back(String(0, static_cast<int>(end - start), input.data() + start));
        start = end + 1;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        int self = 7;
        if (Manifest::CompareVersion(lines[i], lines[i], self))
            FUZZ_CHECK(self == 0);
        for (size_t j = i + 1; j < lines.size(); ++j) {
            int forward = 7;
            int backward = 7;
            const bool there = Manifest::CompareVersion(lines[i], lines[j], forward);
            const bool back = Manifest::CompareVersion(lines[j], lines[i], backward);
            FUZZ_CHECK(there == back);
            if (there) {
                FUZZ_CHECK(forward >= -1 && forward <= 1);
                FUZZ_CHECK(forward == -backward);
            }
        }
    }
}

// An install request is "Install" (any case) before the first ':' or as the whole text; its
// path is everything after that ':'. An accepted path is "X:\" and more, without control bytes.
void CheckRequest(const std::string& input, const String& request)
{
    String path;
    const bool install = InstallRequest::Parse(request, path);
    const size_t colon = input.find(':');
    const std::string command = input.substr(0, colon);
    FUZZ_CHECK(install == SameIgnoringCase(command, "Install"));
    if (!install)
        return;
    FUZZ_CHECK(Text(path) == (colon == std::string::npos ? std::string() : input.substr(colon + 1)));
    if (!InstallRequest::IsAcceptablePath(path))
        return;
    const std::string accepted = Text(path);
    FUZZ_CHECK(accepted.size() >= 3 && std::isalpha(static_cast<unsigned char>(accepted[0])) &&
               accepted[1] == ':' && accepted[2] == '\\');
    for (char c : accepted)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const String text(0, static_cast<int>(size), input.data());
    CheckManifest(text);
    CheckVersions(input);
    CheckRequest(input, text);
    return 0;
}
