/*
 * Tests that the attribute collection keeps insertion order, replaces attributes by exact
 * case-sensitive name, deletes what it owns and stays consistent through many replacements.
 * CountedAttribute bumps a shared counter in its destructor, so a test can tell from the counter
 * when the collection deleted an attribute. Names reads the collection back by position as a
 * comma-separated list, and each expectation compares against that list.
 */
#include "core/xml/XmlAttributeCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/xml/XmlAttribute.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "testing/CoreStringText.h"

using Core::String;
using Core::Xml::XmlAttribute;
using Core::Xml::XmlAttributeCollection;
using Core::Xml::XmlDocument;
using Testing::CoreStringText;

namespace {

// An attribute that counts its destruction.
class CountedAttribute : public XmlAttribute
{
public:
    // Made without a document. destroyed must outlive the attribute, because the destructor writes
    // through it.
    CountedAttribute(const char* name, int* destroyed) : XmlAttribute(name, nullptr), destroyed(destroyed) {}
    ~CountedAttribute() override { ++*destroyed; }

private:
    int* destroyed;
};

// Reads by Item in index order, so it also checks that Item answers non-null for every index below
// Count.
std::string Names(const XmlAttributeCollection& attributes)
{
    std::string names;
    for (int i = 0; i < attributes.Count(); ++i)
        names += (i ? "," : "") + CoreStringText(attributes.Item(i)->Name());
    return names;
}

}  // namespace

TEST(XmlAttributeCollectionTest, SetNamedItemReplacesByExactNameAndOwnsTheAttributes)
{
    int destroyed = 0;
    {
        XmlAttributeCollection attributes(nullptr);
        CountedAttribute* first = new CountedAttribute("a", &destroyed);
        attributes.SetNamedItem(first);
        attributes.SetNamedItem(new CountedAttribute("b", &destroyed));
        // "A" differs from "a" only by case, so it becomes a third attribute rather than a
        // replacement.
        attributes.SetNamedItem(new CountedAttribute("A", &destroyed));
        EXPECT_EQ("a,b,A", Names(attributes));

        CountedAttribute* replacement = new CountedAttribute("a", &destroyed);
        // The old "a" is deleted at once and the new one goes last, so "a,b,A" becomes "b,A,a".
        attributes.SetNamedItem(replacement);
        EXPECT_EQ(1, destroyed);  // the first "a"
        EXPECT_EQ("b,A,a", Names(attributes));
        EXPECT_EQ(replacement, attributes.GetNamedItem("a"));
    }
    // When the collection is destroyed it deletes the three remaining attributes, and with the
    // replaced one the count reaches 4.
    EXPECT_EQ(4, destroyed);
}

TEST(XmlAttributeCollectionTest, SettingAnAttributeThatIsAlreadyThereOnlyMovesIt)
{
    int destroyed = 0;
    {
        XmlAttributeCollection attributes(nullptr);
        CountedAttribute* a = new CountedAttribute("a", &destroyed);
        attributes.SetNamedItem(a);
        attributes.SetNamedItem(new CountedAttribute("b", &destroyed));
        // Setting the same pointer again must move it to the end rather than delete it, because
        // deleting the old entry would free the attribute being set.
        attributes.SetNamedItem(a);
        EXPECT_EQ(0, destroyed);
        EXPECT_EQ("b,a", Names(attributes));
        attributes.SetNamedItem(nullptr);
        EXPECT_EQ(2, attributes.Count());
    }
    // Only a and b existed, and each was deleted once when the collection went.
    EXPECT_EQ(2, destroyed);
}

TEST(XmlAttributeCollectionTest, LookupsByNameAndPosition)
{
    XmlDocument document;
    // Declared after document, so the collection and the attributes it owns are destroyed before
    // the document that made them.
    XmlAttributeCollection attributes(nullptr);
    for (const char* name : {"x", "y", "z"}) {
        XmlAttribute* attribute = document.CreateAttribute(name);
        attribute->SetValue(String(name));
        attributes.SetNamedItem(attribute);
    }
    struct Row
    {
        int index;
        const char* name;  // or "null"
    };
    // -1 and 3 fall just outside the three attributes and must answer null.
    static const Row rows[] = {{-1, "null"}, {0, "x"}, {1, "y"}, {2, "z"}, {3, "null"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        XmlAttribute* attribute = attributes.Item(row.index);
        EXPECT_EQ(row.name, attribute ? CoreStringText(attribute->Name()) : std::string("null"));
    }
    EXPECT_EQ(attributes.Item(1), attributes.GetNamedItem("y"));
    EXPECT_EQ(attributes.Item(2), attributes.GetNamedItem(String("z")));
    // Lookups are case-sensitive, and an empty or null name finds nothing.
    EXPECT_EQ(nullptr, attributes.GetNamedItem("Y"));
    EXPECT_EQ(nullptr, attributes.GetNamedItem(""));
    EXPECT_EQ(nullptr, attributes.GetNamedItem(static_cast<const char*>(nullptr)));
}

TEST(XmlAttributeCollectionTest, ManyReplacementsKeepTheOrderAndTheLookupsOfASimpleList)
{
    // Replacements leave gaps that later lookups and sets close; the result must be what a
    // plain list would hold: each name once, a replaced one moved to the end.
    XmlDocument document;
    XmlAttributeCollection attributes(nullptr);
    std::vector<std::string> expected;
    // expected mirrors a plain list: the name is removed wherever it is, then appended.
    auto set = [&](const std::string& name) {
        XmlAttribute* attribute = document.CreateAttribute(name.c_str());
        attribute->SetValue(String(name.c_str()));
        attributes.SetNamedItem(attribute);
        expected.erase(std::remove(expected.begin(), expected.end(), name), expected.end());
        expected.push_back(name);
    };
    for (int i = 0; i < 300; ++i)
        set("n" + std::to_string(i));
    for (int round = 0; round < 3; ++round) {
        // Each round replaces every seventh name from a different start; round 1, for example,
        // touches n1, n8, n15 and so on, which leaves gaps scattered through the list.
        for (int i = round; i < 300; i += 7) {
            set("n" + std::to_string(i));
            // A lookup by position between replacements closes the gaps early.
            if (i % 5 == 0)
                ASSERT_NE(nullptr, attributes.Item(attributes.Count() - 1));
        }
        // 500 replacements of one name pile up gaps for the next lookup to close.
        for (int repeat = 0; repeat < 500; ++repeat)
            set("same");
    }
    // 300 distinct names plus "same" give 301 attributes.
    ASSERT_EQ(static_cast<int>(expected.size()), attributes.Count());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        XmlAttribute* byPosition = attributes.Item(static_cast<int>(i));
        ASSERT_NE(nullptr, byPosition);
        EXPECT_EQ(expected[i], CoreStringText(byPosition->Name()));
        // Checked after compaction: the name lookup must still point at the same attribute that
        // the position answers.
        EXPECT_EQ(byPosition, attributes.GetNamedItem(expected[i].c_str()));
    }
}
