/*
 * Tests Dictionary<String, String> as a header list, using a fixture seeded with four entries, two
 * of them with the key "Host". The tests check insertion order, case-insensitive lookup where the
 * first match wins, and removal of only the first matching entry. LinkedListIntact checks the
 * head, tail and prev/next links after each change. A second instantiation, with int keys and
 * TrackedValue values, counts live objects to show that Remove, Clear and the destructor free the
 * node copies.
 */
#include "core/Dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/String.h"
#include "testing/ContainerChecks.h"
#include "testing/CoreStringText.h"

using Core::Dictionary;
using Core::String;
using Testing::CoreStringText;
using Testing::LinkedListIntact;
using Testing::TrackedValue;

namespace {

using Headers = Dictionary<String, String>;

// The entries are flattened into "key=value" strings in enumeration order, so one vector
// comparison checks order, duplicates and values at once.
std::vector<std::string> Entries(const Headers& headers)
{
    std::vector<std::string> entries;
    for (Headers::Enumerator e(headers); e.HasCurrent(); e.MoveNext())
        entries.push_back(CoreStringText(e.Key()) + "=" + CoreStringText(e.Value()));
    return entries;
}

class DictionaryTest : public ::testing::Test
{
protected:
    // The duplicate "Host" entries sit at positions one and three, so a first-match rule can be
    // told apart from a last-match one.
    void SetUp() override
    {
        headers.Add("Host", "first.example");
        headers.Add("Content-Type", "text/xml");
        headers.Add("Host", "second.example");
        headers.Add("TK-Session", "1234");
    }

    Headers headers;
};

}  // namespace

TEST_F(DictionaryTest, StartsEmpty)
{
    Headers fresh;
    EXPECT_EQ(fresh.Count(), 0);
    EXPECT_TRUE(LinkedListIntact(fresh));
    // On an empty dictionary, a failed lookup must leave the caller's value as it was.
    String value("untouched");
    EXPECT_FALSE(fresh.TryGetValue("Host", value));
    EXPECT_EQ(CoreStringText(value), "untouched");
    EXPECT_FALSE(fresh.Remove("Host"));
    Headers::Enumerator e(fresh);
    EXPECT_FALSE(e.HasCurrent());
}

TEST_F(DictionaryTest, IsNotCopyable)
{
    // These are compile-time traits; the deleted copy operations make both answers false.
    EXPECT_FALSE(std::is_copy_constructible<Headers>::value);
    EXPECT_FALSE(std::is_copy_assignable<Headers>::value);
    EXPECT_FALSE(std::is_copy_constructible<Headers::Enumerator>::value);
}

TEST_F(DictionaryTest, AddKeepsDuplicatesInOrder)
{
    EXPECT_EQ(headers.Count(), 4);
    EXPECT_TRUE(LinkedListIntact(headers));
    EXPECT_EQ(Entries(headers), (std::vector<std::string>{"Host=first.example", "Content-Type=text/xml",
                                                          "Host=second.example", "TK-Session=1234"}));
    // "host" matches existing keys when case is ignored, yet Add still links a fifth entry.
    EXPECT_TRUE(headers.Add("host", "third"));
    EXPECT_EQ(headers.Count(), 5);
}

TEST_F(DictionaryTest, LookupIgnoresCaseAndTheFirstMatchWins)
{
    struct Case
    {
        const char* label;
        const char* key;
        bool found;
        const char* value;
    };
    // "prefix only" shows keys are compared whole. The empty key finds nothing because no entry
    // has one.
    static const Case cases[] = {
        {"exact", "Host", true, "first.example"},     {"upper", "HOST", true, "first.example"},
        {"lower", "content-type", true, "text/xml"},  {"last entry", "tk-session", true, "1234"},
        {"absent", "User-Agent", false, "untouched"}, {"prefix only", "Hos", false, "untouched"},
        {"empty key", "", false, "untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String value("untouched");
        EXPECT_EQ(headers.TryGetValue(c.key, value), c.found);
        EXPECT_EQ(CoreStringText(value), c.value);
        EXPECT_EQ(headers.ContainsKey(c.key), c.found);
    }
}

TEST_F(DictionaryTest, RemoveTakesOnlyTheFirstEntry)
{
    // The first Remove takes the "first.example" entry, so the next lookup reaches the second
    // Host. A third Remove finds no Host left and answers false.
    ASSERT_TRUE(headers.Remove("host"));
    EXPECT_EQ(headers.Count(), 3);
    EXPECT_TRUE(LinkedListIntact(headers));
    String value;
    ASSERT_TRUE(headers.TryGetValue("HOST", value));
    EXPECT_EQ(CoreStringText(value), "second.example");
    ASSERT_TRUE(headers.Remove("HoSt"));
    EXPECT_FALSE(headers.ContainsKey("host"));
    EXPECT_FALSE(headers.Remove("host"));
    EXPECT_EQ(Entries(headers), (std::vector<std::string>{"Content-Type=text/xml", "TK-Session=1234"}));
}

TEST_F(DictionaryTest, RemoveRelinksAtEveryPosition)
{
    struct Case
    {
        const char* label;
        const char* key;
        std::vector<std::string> left;
    };
    // Each case builds a fresh list so that the removed node is at a known place: head, middle or
    // tail.
    const Case cases[] = {
        {"head", "Host", {"Content-Type=text/xml", "Host=second.example", "TK-Session=1234"}},
        {"middle", "Content-Type", {"Host=first.example", "Host=second.example", "TK-Session=1234"}},
        {"tail", "TK-Session", {"Host=first.example", "Content-Type=text/xml", "Host=second.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Headers fresh;
        fresh.Add("Host", "first.example");
        fresh.Add("Content-Type", "text/xml");
        fresh.Add("Host", "second.example");
        fresh.Add("TK-Session", "1234");
        ASSERT_TRUE(fresh.Remove(c.key));
        EXPECT_TRUE(LinkedListIntact(fresh));
        EXPECT_EQ(Entries(fresh), c.left);
    }
}

TEST_F(DictionaryTest, RemovingTheOnlyEntryEmptiesTheChain)
{
    Headers fresh;
    fresh.Add("Only", "one");
    ASSERT_TRUE(fresh.Remove("ONLY"));
    // With the only entry unlinked, both ends must be null, not left pointing at the freed node.
    EXPECT_EQ(fresh.head, nullptr);
    EXPECT_EQ(fresh.tail, nullptr);
    EXPECT_EQ(fresh.Count(), 0);
}

TEST_F(DictionaryTest, KeysAndValuesAreCopies)
{
    Headers fresh;
    String key("Name");
    String value("Value");
    fresh.Add(key, value);
    // Changing the caller's strings after Add must not reach the node, which holds its own copies.
    key[0] = 'X';
    value[0] = 'X';
    EXPECT_EQ(CoreStringText(fresh.head->key), "Name");
    EXPECT_EQ(CoreStringText(fresh.head->value), "Value");
}

TEST_F(DictionaryTest, EnumeratorCanChangeTheValueJustRead)
{
    for (Headers::Enumerator e(headers); e.HasCurrent(); e.MoveNext()) {
        // Value returns V&, so this assignment writes into the node that was just read.
        if (e.Key().Equals("tk-session"))
            e.Value() = "5678";
    }
    String value;
    ASSERT_TRUE(headers.TryGetValue("TK-Session", value));
    EXPECT_EQ(CoreStringText(value), "5678");
}

TEST_F(DictionaryTest, ClearAndDestructionFreeKeysAndValues)
{
    // The live counter is shared by every test, so it is zeroed first. The temporaries passed to
    // Add are gone by the time the count is read, leaving one per stored copy.
    TrackedValue::live = 0;
    {
        Dictionary<int, TrackedValue> dictionary;
        dictionary.Add(1, TrackedValue(10));
        dictionary.Add(2, TrackedValue(20));
        dictionary.Add(3, TrackedValue(30));
        EXPECT_EQ(TrackedValue::live, 3);
        ASSERT_TRUE(dictionary.Remove(2));
        EXPECT_EQ(TrackedValue::live, 2);
        TrackedValue out;
        ASSERT_TRUE(dictionary.TryGetValue(3, out));
        EXPECT_EQ(out.id, 30);
        dictionary.Clear();
        // After Clear only out is live, since TryGetValue copied the value into it. Leaving the
        // scope then frees out and the entry added with 40, bringing the count back to 0.
        EXPECT_EQ(TrackedValue::live, 1);  // only out
        EXPECT_TRUE(LinkedListIntact(dictionary));
        dictionary.Add(4, TrackedValue(40));
    }
    EXPECT_EQ(TrackedValue::live, 0);
}
