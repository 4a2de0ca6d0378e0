/*
 * Exercises Core::Array's resize rules, its refusal to copy, what happens to pointer and tracked
 * elements, and its enumerator. The tests read count and items directly, as the array's users do.
 */
#include "core/Array.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/String.h"
#include "testing/ContainerChecks.h"
#include "testing/CoreStringText.h"

using Core::Array;
using Core::String;
using Testing::CoreStringText;
using Testing::TrackedValue;

namespace {

// Collects the elements as text through the public count and items fields, so a test sees padding
// as empty strings.
std::vector<std::string> Texts(const Array<String>& array)
{
    std::vector<std::string> texts;
    for (int i = 0; i < array.count; ++i)
        texts.push_back(CoreStringText(array.items[i]));
    return texts;
}

}  // namespace

TEST(ArrayTest, StartsEmpty)
{
    Array<String> array;
    EXPECT_EQ(array.Count(), 0);
    EXPECT_EQ(array.items, nullptr);
}

TEST(ArrayTest, IsNotCopyable)
{
    EXPECT_FALSE(std::is_copy_constructible<Array<String>>::value);
    EXPECT_FALSE(std::is_copy_assignable<Array<String>>::value);
    EXPECT_FALSE(std::is_copy_constructible<Array<String>::Enumerator>::value);
}

TEST(ArrayTest, ResizeTable)
{
    struct Case
    {
        const char* label;
        std::vector<const char*> start;
        int newCount;
        std::vector<std::string> expected;
    };
    // Each case starts from a filled array and resizes it, expecting the first min(old, new)
    // elements kept and the rest empty. For example, "grow keeps and pads" turns {a} into {a, ""}.
    const Case cases[] = {
        {"three on empty", {}, 3, {"", "", ""}},
        {"shrink keeps the first", {"a", "b", "c"}, 1, {"a"}},
        {"grow keeps and pads", {"a"}, 2, {"a", ""}},
        {"same count", {"a", "b"}, 2, {"a", "b"}},
        {"zero frees", {"a", "b"}, 0, {}},
        {"zero on empty", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Array<String> array;
        if (!c.start.empty()) {
            array.Resize(static_cast<int>(c.start.size()));
            for (size_t i = 0; i < c.start.size(); ++i)
                array.items[i] = c.start[i];
        }
        EXPECT_TRUE(array.Resize(c.newCount));
        EXPECT_EQ(array.Count(), c.newCount);
        EXPECT_EQ(Texts(array), c.expected);
        if (c.newCount == 0) {
            EXPECT_EQ(array.items, nullptr);
        }
        // Padding elements are empty Strings without a buffer.
        for (int i = static_cast<int>(c.start.size()); i < array.count; ++i)
            EXPECT_EQ(array.items[i].data, nullptr);
    }
}

TEST(ArrayTest, SameCountKeepsTheElements)
{
    Array<String> array;
    array.Resize(2);
    array.items[0] = "a";
    // The pointer is unchanged after a same-count Resize: the early return skips reallocation, so
    // element addresses stay valid.
    String* before = array.items;
    EXPECT_TRUE(array.Resize(2));
    EXPECT_EQ(array.items, before);
}

TEST(ArrayTest, NegativeCountIsRefused)
{
    Array<String> array;
    array.Resize(2);
    array.items[1] = "kept";
    // A negative count answers false before the buffer is touched, so the count and the elements
    // stay.
    EXPECT_FALSE(array.Resize(-1));
    EXPECT_EQ(array.Count(), 2);
    EXPECT_EQ(CoreStringText(array.items[1]), "kept");
}

TEST(ArrayTest, PointerElementsStartNullAndAreNotDeleted)
{
    Testing::CountedObject::deleted = 0;
    Testing::CountedObject object;
    {
        Array<Testing::CountedObject*> array;
        // new T[n]() value-initializes, so pointer elements start null. Shrinking to 1 keeps the
        // first pointer, and the array never deletes the shared object, leaving deleted at 0.
        ASSERT_TRUE(array.Resize(3));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(array.items[i], nullptr);
        array.items[0] = &object;
        array.items[2] = &object;
        ASSERT_TRUE(array.Resize(1));
        EXPECT_EQ(array.items[0], &object);
    }
    EXPECT_EQ(Testing::CountedObject::deleted, 0);
}

TEST(ArrayTest, ElementsAreDestroyedWithTheArray)
{
    TrackedValue::live = 0;
    {
        Array<TrackedValue> array;
        array.Resize(4);
        EXPECT_EQ(TrackedValue::live, 4);
        array.items[0].id = 7;
        // Shrinking from 4 to 2 builds 2 new elements, copies id 7 across and destroys the old 4,
        // leaving 2 live.
        array.Resize(2);
        EXPECT_EQ(TrackedValue::live, 2);
        EXPECT_EQ(array.items[0].id, 7);
        array.Resize(0);
        EXPECT_EQ(TrackedValue::live, 0);
        // Elements still held at scope end are destroyed by the array's destructor, bringing live
        // back to 0.
        array.Resize(3);
    }
    EXPECT_EQ(TrackedValue::live, 0);
}

TEST(ArrayTest, EnumeratorWalksInOrder)
{
    Array<String> array;
    array.Resize(3);
    array.items[0] = "x";
    array.items[1] = "y";
    array.items[2] = "z";
    std::string seen;
    int steps = 0;
    Array<String>::Enumerator e(array);
    // steps < 10 bounds the loop, so a broken HasCurrent fails the test instead of hanging it.
    for (; e.HasCurrent() && steps < 10; e.MoveNext(), ++steps)
        seen += CoreStringText(e.Current());
    EXPECT_EQ(seen, "xyz");
    EXPECT_EQ(steps, 3);
    // MoveNext past the end does nothing, so HasCurrent stays false.
    e.MoveNext();
    EXPECT_FALSE(e.HasCurrent());

    Array<String> empty;
    Array<String>::Enumerator none(empty);
    EXPECT_FALSE(none.HasCurrent());
}
