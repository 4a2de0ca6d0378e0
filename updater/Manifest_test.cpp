/*
 * Table tests of Manifest: how CompareVersion orders versions and when it refuses, a timing check
 * that huge versions are refused by the bounds scan, and which product element and mirror texts
 * are picked from small manifests. Where a comparison is refused, the result is not checked,
 * except in the huge-version test, which shows it is left as it was.
 */
#include "updater/Manifest.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "testing/CoreStringText.h"

using Testing::CoreStringText;
using Tollbeck::Updater::Manifest;

TEST(ManifestTest, CompareVersionReadsDottedNumbersPartByPart)
{
    static const struct
    {
        const char* a;
        const char* b;
        bool compares;
        // result is checked only when compares is true. Extra parts decide by count alone: "1.2"
        // is older than "1.2.0", and "" older than "1.0".
        int result;
    } rows[] = {
        {"1.2", "1.2.0", true, -1},
        {"1.2.0", "1.2", true, 1},
        {"1.10", "1.9", true, 1},
        {"1.9", "1.10", true, -1},
        {"01.2", "1.2", true, 0},
        {"1.2", "1.2", true, 0},
        {"1.2.x", "1.3", true, -1},  // the difference comes before the bad part
        {"1.x", "1.3", false, 0},
        {"1.3", "1.x", false, 0},
        {"", "1.0", true, -1},
        {"1.0", "", true, 1},
        {"1..2", "1.0.2", false, 0},  // an empty part is no number
        {" 1.+2", "1.2", true, 0},    // blanks and a sign, as strtol reads them
        {"2147483647", "1", false, 0},
        {"1", "-2147483648", false, 0},
        {"2147483646", "2147483645", true, 1},
        // Four parts of ten characters at most, on either side, whatever comes first.
        {"1.2.3.4", "1.2.3.5", true, -1},
        {"1234567890.0", "1", true, 1},
        {"1.2.3.4.5", "2", false, 0},
        {"2", "1.2.3.4.5", false, 0},
        {"12345678901", "1", false, 0},
        {"1", "1.00000000001", false, 0},
        {"1.2.3.", "1.2.3", true, 1},  // the empty fourth part is not reached
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        // 99 lies outside -1..1, so a result that was never set would fail the check.
        int result = 99;
        EXPECT_EQ(row.compares, Manifest::CompareVersion(row.a, row.b, result));
        if (row.compares) {
            EXPECT_EQ(row.result, result);
        }
    }
}

TEST(ManifestTest, VersionPastItsBoundIsRefusedBeforeItIsSplit)
{
    // 16 MiB of "1.3.1.1...", as a manifest's attribute may hold.
    std::string huge("1.3");
    // Each ".1" adds a part. The fourth dot, the eighth character, already makes five parts, so
    // the scan refuses there however long the rest is.
    while (huge.size() < 16u * 1024 * 1024)
        huge += ".1";
    const ULONGLONG started = GetTickCount64();
    int result = 99;
    EXPECT_FALSE(Manifest::CompareVersion("1.2", huge.c_str(), result));
    EXPECT_FALSE(Manifest::CompareVersion(huge.c_str(), "1.2", result));
    // One long part is refused as soon as it is read past its bound.
    EXPECT_FALSE(Manifest::CompareVersion("1.2", std::string(16u * 1024 * 1024, '1').c_str(), result));
    // The time is printed for a reader, not checked.
    printf("three 16 MiB versions refused in %llu ms\n",
           static_cast<unsigned long long>(GetTickCount64() - started));
    // None of the three refused comparisons touched result.
    EXPECT_EQ(99, result);
}

TEST(ManifestTest, ProductsAndMirrorsAreFoundByTheirElementNames)
{
    // The first Url element must be spelled exactly, later ones in any case. Elements of other
    // names, before or between them, are skipped. The product's name must match in case, and of
    // two product elements with the same name the first is used.
    static const struct
    {
        const char* label;
        const char* manifest;
        const char* product;
        std::vector<std::string> urls;  // empty also when no product element is found
    } rows[] = {
        {"mirrors in document order",
         "<Updates><Antispam version='1.3'><Application><Url>http://a/p.msi</Url><Url>http://b/p.msi</Url>"
         "</Application></Antispam></Updates>",
         "Antispam",
         {"http://a/p.msi", "http://b/p.msi"}},
        {"later Url elements in any case, others skipped",
         "<U><Antispam "
         "version='1'><Application><Mirror>http://x/</Mirror><Url>http://a/</Url><url>http://b/</url>"
         "<Other>http://y/</Other><URL>http://c/</URL></Application></Antispam></U>",
         "Antispam",
         {"http://a/", "http://b/", "http://c/"}},
        {"the first must be named exactly Url",
         "<U><Antispam version='1'><Application><URL>http://a/</URL><url>http://b/</url></Application>"
         "</Antispam></U>",
         "Antispam",
         {}},
        {"a Url without text is skipped",
         "<U><Antispam version='1'><Application><Url/><Url>http://b/</Url><Url><x>http://c/</x></Url>"
         "</Application></Antispam></U>",
         "Antispam",
         {"http://b/"}},
        {"the product name must match exactly",
         "<U><antispam version='1'><Application><Url>http://a/</Url></Application></antispam></U>",
         "Antispam",
         {}},
        {"the first of two product elements counts",
         "<U><Antispam version='1'><Application><Url>http://a/</Url></Application></Antispam>"
         "<Antispam version='2'><Application><Url>http://b/</Url></Application></Antispam></U>",
         "Antispam",
         {"http://a/"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Core::Xml::XmlDocument manifest;
        ASSERT_TRUE(manifest.LoadXml(row.manifest));
        Core::Xml::XmlElement* product = Manifest::FindProductElement(manifest, row.product);
        std::vector<std::string> urls;
        if (product != nullptr) {
            // Every row whose product is found has an Application child.
            Core::Xml::XmlElement* application = product->GetChildElement("Application");
            ASSERT_NE(nullptr, application);
            Core::Array<Core::String> found;
            Manifest::GetPackageUrls(*application, found);
            for (int i = 0; i < found.Count(); ++i)
                urls.push_back(CoreStringText(found.items[i]));
        }
        // When no product is found, urls stays empty, matching the rows with {}.
        EXPECT_EQ(row.urls, urls);
    }
}
