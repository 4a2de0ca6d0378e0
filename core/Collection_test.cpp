/*
 * Tests Core::Collection through its methods, its Enumerator and its public count, head and tail
 * fields. Before each test the fixture fills letters with a, b, c, d. Two helpers read the list:
 * one goes forward through the Enumerator and the other goes backward through prev links, so both
 * link directions get checked. LinkedListIntact checks the chain after each change. The cases
 * cover insertion order, copying of String values, removal at each position and ignoring case,
 * first-match-only removal, pointer identity, what is destroyed with a node, and removal during a
 * walk.
 */
#include "core/Collection.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/String.h"
#include "testing/ContainerChecks.h"
#include "testing/CoreStringText.h"

using Core::Collection;
using Core::String;
using Testing::CoreStringText;
using Testing::CountedObject;
using Testing::LinkedListIntact;
using Testing::TrackedValue;

namespace {

// Reads the texts from head to tail through HasCurrent, Current and MoveNext, so each use also
// exercises the Enumerator.
std::vector<std::string> Texts(const Collection<String>& collection)
{
    std::vector<std::string> texts;
    for (Collection<String>::Enumerator e(collection); e.HasCurrent(); e.MoveNext())
        texts.push_back(CoreStringText(e.Current()));
    return texts;
}

// Follows prev links from the tail. Comparing this with Texts catches a node whose next and prev
// links disagree.
std::vector<std::string> Backward(const Collection<String>& collection)
{
    std::vector<std::string> texts;
    for (auto* node = collection.tail; node; node = node->prev)
        texts.push_back(CoreStringText(node->value));
    return texts;
}

class CollectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* text : {"a", "b", "c", "d"})
            letters.Add(text);
    }

    // gtest builds a new fixture for each test, so every test starts from these four nodes.
    Collection<String> letters;  // a, b, c, d
};

}  // namespace

TEST_F(CollectionTest, StartsEmpty)
{
    Collection<String> collection;
    EXPECT_EQ(collection.Count(), 0);
    EXPECT_EQ(collection.head, nullptr);
    EXPECT_EQ(collection.tail, nullptr);
    Collection<String>::Enumerator e(collection);
    EXPECT_FALSE(e.HasCurrent());
    // On an empty collection current starts null, so HasCurrent is false before any MoveNext.
    EXPECT_EQ(e.current, nullptr);
}

TEST_F(CollectionTest, IsNotCopyable)
{
    EXPECT_FALSE(std::is_copy_constructible<Collection<String>>::value);
    EXPECT_FALSE(std::is_copy_assignable<Collection<String>>::value);
    EXPECT_FALSE(std::is_copy_constructible<Collection<String>::Enumerator>::value);
    EXPECT_FALSE(std::is_copy_assignable<Collection<String>::Enumerator>::value);
}

TEST_F(CollectionTest, AddKeepsInsertionOrder)
{
    EXPECT_EQ(letters.Count(), 4);
    EXPECT_TRUE(LinkedListIntact(letters));
    EXPECT_EQ(Texts(letters), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(Backward(letters), (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST_F(CollectionTest, AddCopiesTheString)
{
    String text("e");
    letters.Add(text);
    // The caller's String is changed after Add; the node's copy must keep "e" and must use a
    // different buffer.
    text[0] = 'X';
    EXPECT_EQ(CoreStringText(letters.tail->value), "e");
    EXPECT_NE(letters.tail->value.data, text.data);
}

TEST_F(CollectionTest, RemoveRelinksAtEveryPosition)
{
    struct Case
    {
        const char* label;
        const char* value;
        std::vector<std::string> left;
    };
    // Each case gives a trace label, the value to remove and the order expected afterwards. "B"
    // removes "b" because String equality ignores case.
    const Case cases[] = {
        {"head", "a", {"b", "c", "d"}},
        {"middle", "c", {"a", "b", "d"}},
        {"tail", "d", {"a", "b", "c"}},
        {"ignores case", "B", {"a", "c", "d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The list is cleared and refilled so each case starts from a, b, c, d rather than from
        // what the previous case left.
        letters.Clear();
        for (const char* text : {"a", "b", "c", "d"})
            letters.Add(text);
        EXPECT_TRUE(letters.Remove(c.value));
        EXPECT_EQ(letters.Count(), 3);
        EXPECT_TRUE(LinkedListIntact(letters));
        EXPECT_EQ(Texts(letters), c.left);
        // The backward walk must give the reverse of left: for the middle case a, b, d becomes d,
        // b, a.
        std::vector<std::string> reversed(c.left.rbegin(), c.left.rend());
        EXPECT_EQ(Backward(letters), reversed);
    }
}

TEST_F(CollectionTest, RemovingEveryNodeEmptiesTheChain)
{
    // The order b, a, d, c removes a middle node, then the head, then the tail, then the last
    // node, so head and tail each get relinked and finally reset to null.
    for (const char* text : {"b", "a", "d", "c"})
        ASSERT_TRUE(letters.Remove(text));
    EXPECT_EQ(letters.Count(), 0);
    EXPECT_EQ(letters.head, nullptr);
    EXPECT_EQ(letters.tail, nullptr);
    EXPECT_TRUE(LinkedListIntact(letters));
    // Usable again afterwards.
    letters.Add("z");
    // With a single node, head and tail are the same node.
    EXPECT_EQ(letters.head, letters.tail);
    EXPECT_TRUE(LinkedListIntact(letters));
}

TEST_F(CollectionTest, RemoveOfAbsentValueChangesNothing)
{
    EXPECT_FALSE(letters.Remove("x"));
    // An empty String equals nothing, so it is reported absent like "x".
    EXPECT_FALSE(letters.Remove(String()));
    EXPECT_EQ(letters.Count(), 4);
    EXPECT_TRUE(LinkedListIntact(letters));
}

TEST_F(CollectionTest, RemoveTakesOnlyTheFirstEqual)
{
    Collection<String> collection;
    for (const char* text : {"x", "dup", "y", "DUP"})
        collection.Add(text);
    // "Dup" equals both "dup" and "DUP" when case is ignored. Only the first match, at position 1,
    // goes, which leaves x, y, DUP.
    ASSERT_TRUE(collection.Remove("Dup"));
    EXPECT_EQ(collection.Count(), 3);
    EXPECT_EQ(CoreStringText(collection.tail->value), "DUP");
    EXPECT_EQ(CoreStringText(collection.head->next->value), "y");
    EXPECT_TRUE(LinkedListIntact(collection));
}

TEST_F(CollectionTest, EmptyStringsCannotBeRemovedByValue)
{
    // An empty String equals nothing, itself included.
    Collection<String> collection;
    collection.Add(String());
    collection.Add(String(""));
    EXPECT_FALSE(collection.Remove(String()));
    EXPECT_FALSE(collection.Contains(String()));
    EXPECT_EQ(collection.Count(), 2);
}

TEST_F(CollectionTest, PointersMatchByIdentity)
{
    int first = 5;
    int second = 5;  // equal value, other object
    Collection<int*> collection;
    collection.Add(&first);
    collection.Add(&second);
    collection.Add(&first);
    // first and second hold equal ints, but Collection<int*> compares addresses, so only the node
    // holding &second matches.
    EXPECT_TRUE(collection.Contains(&second));
    ASSERT_TRUE(collection.Remove(&second));
    EXPECT_FALSE(collection.Contains(&second));
    EXPECT_EQ(collection.Count(), 2);
    EXPECT_EQ(collection.head->value, &first);
    // After &second is removed, the remaining nodes both hold &first, which is now both head and
    // tail.
    EXPECT_EQ(collection.tail->value, &first);

    int stranger = 5;
    // stranger holds the same value 5 at a new address, so nothing matches.
    EXPECT_FALSE(collection.Remove(&stranger));
    EXPECT_EQ(collection.Count(), 2);
    EXPECT_TRUE(LinkedListIntact(collection));
}

TEST_F(CollectionTest, DestroyingLeavesPointedToObjectsAlive)
{
    // The counter is reset, then it must stay 0 through Add, Remove, Clear and the collection's
    // destructor, because nodes hold only the addresses of one and two.
    CountedObject::deleted = 0;
    CountedObject one;
    CountedObject two;
    {
        Collection<CountedObject*> collection;
        collection.Add(&one);
        collection.Add(&two);
        collection.Remove(&one);
        collection.Clear();
        collection.Add(&one);
        collection.Add(&two);
    }
    EXPECT_EQ(CountedObject::deleted, 0);
}

TEST_F(CollectionTest, ValuesAreDestroyedWithTheirNodes)
{
    // live is expected to follow the number of stored copies: 4 after four Adds, 3 after one
    // Remove, 0 after Clear, and 0 again once the destructor frees the nodes holding 9 and 8.
    TrackedValue::live = 0;
    {
        Collection<TrackedValue> collection;
        for (int id = 1; id <= 4; ++id)
            collection.Add(TrackedValue(id));
        EXPECT_EQ(TrackedValue::live, 4);
        ASSERT_TRUE(collection.Remove(TrackedValue(2)));
        EXPECT_EQ(TrackedValue::live, 3);
        collection.Clear();
        EXPECT_EQ(TrackedValue::live, 0);
        EXPECT_TRUE(LinkedListIntact(collection));
        collection.Add(TrackedValue(9));
        collection.Add(TrackedValue(8));
    }
    EXPECT_EQ(TrackedValue::live, 0);
}

TEST_F(CollectionTest, EnumeratorWalksEveryNodeOnce)
{
    Collection<String>::Enumerator e(letters);
    EXPECT_EQ(e.owner, &letters);
    EXPECT_EQ(e.current, letters.head);
    std::string seen;
    int steps = 0;
    // The cap of 10 steps makes a cycle in the links fail the test instead of hanging it.
    for (; e.HasCurrent() && steps < 10; e.MoveNext(), ++steps)
        seen += CoreStringText(e.Current());
    EXPECT_EQ(seen, "abcd");
    EXPECT_EQ(steps, 4);
    // Calling MoveNext past the end must leave the enumerator at the end.
    e.MoveNext();  // at the end it stays there
    EXPECT_FALSE(e.HasCurrent());
}

TEST_F(CollectionTest, EnumeratorAllowsRemovingTheNodeJustRead)
{
    // The walk reads a node, moves on, then removes the node it read.
    Collection<String>::Enumerator e(letters);
    while (e.HasCurrent()) {
        // The value is copied and the enumerator moves on before Remove, because Remove frees the
        // node that Current refers to.
        String value = e.Current();
        e.MoveNext();
        if (value.Equals("b") || value.Equals("d"))
            letters.Remove(value);
    }
    EXPECT_EQ(Texts(letters), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(LinkedListIntact(letters));
}

TEST_F(CollectionTest, EnumeratorWritesThroughToTheNode)
{
    Collection<String>::Enumerator e(letters);
    // Current returns a reference into the node, so this assignment replaces the stored head
    // value.
    e.Current() = "A";
    EXPECT_EQ(CoreStringText(letters.head->value), "A");
}
