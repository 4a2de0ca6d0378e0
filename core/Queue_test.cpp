/*
 * Tests the queue's order and count, and checks that its links stay intact after each step that
 * could break them. It also covers how the queue treats its elements: node values are destroyed
 * along with their nodes, while the objects behind pointer elements outlive the queue.
 */
#include "core/Queue.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/String.h"
#include "testing/ContainerChecks.h"
#include "testing/CoreStringText.h"

using Core::Queue;
using Core::String;
using Testing::CoreStringText;
using Testing::CountedObject;
using Testing::LinkedListIntact;
using Testing::TrackedValue;

TEST(QueueTest, StartsEmptyAndDequeueOfEmptyFails)
{
    Queue<int> queue;
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(LinkedListIntact(queue));
    int value = 42;
    EXPECT_FALSE(queue.Dequeue(value));
    // A failed Dequeue must leave the caller's value unchanged.
    EXPECT_EQ(value, 42);
}

TEST(QueueTest, IsNotCopyable)
{
    EXPECT_FALSE(std::is_copy_constructible<Queue<int>>::value);
    EXPECT_FALSE(std::is_copy_assignable<Queue<int>>::value);
    // The enumerator cannot be copied either.
    EXPECT_FALSE(std::is_copy_constructible<Queue<int>::Enumerator>::value);
}

TEST(QueueTest, FirstInFirstOut)
{
    Queue<String> queue;
    // Each text literal converts to a String, which is copied into a new node.
    for (const char* text : {"one", "two", "three"})
        queue.Enqueue(text);
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_TRUE(LinkedListIntact(queue));
    EXPECT_EQ(CoreStringText(queue.head->value), "one");
    EXPECT_EQ(CoreStringText(queue.tail->value), "three");

    const char* expected[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        String value;
        ASSERT_TRUE(queue.Dequeue(value));
        EXPECT_EQ(CoreStringText(value), expected[i]);
        // Count falls by one with each dequeue: 2, 1, then 0.
        EXPECT_EQ(queue.Count(), 2 - i);
        EXPECT_TRUE(LinkedListIntact(queue));
    }
    String value("untouched");
    EXPECT_FALSE(queue.Dequeue(value));
    EXPECT_EQ(CoreStringText(value), "untouched");
    EXPECT_EQ(queue.head, nullptr);
    EXPECT_EQ(queue.tail, nullptr);
}

TEST(QueueTest, InterleavedEnqueueAndDequeue)
{
    Queue<int> queue;
    int next = 0;
    int expected = 0;
    // Two in, one out, for a while; the order must hold throughout.
    for (int round = 0; round < 20; ++round) {
        queue.Enqueue(next++);
        queue.Enqueue(next++);
        int value = -1;
        ASSERT_TRUE(queue.Dequeue(value));
        EXPECT_EQ(value, expected++);
        ASSERT_TRUE(LinkedListIntact(queue));
    }
    // Twenty rounds add 40 values and take out 20, so 20 remain, holding 20 to 39.
    EXPECT_EQ(queue.Count(), 20);
    int value = -1;
    while (queue.Dequeue(value))
        EXPECT_EQ(value, expected++);
    EXPECT_EQ(expected, 40);
}

TEST(QueueTest, DestroyingLeavesPointedToObjectsAlive)
{
    CountedObject::deleted = 0;
    CountedObject one;
    CountedObject two;
    {
        Queue<CountedObject*> queue;
        queue.Enqueue(&one);
        queue.Enqueue(&two);
        CountedObject* taken = nullptr;
        ASSERT_TRUE(queue.Dequeue(taken));
        EXPECT_EQ(taken, &one);
        queue.Clear();
        queue.Enqueue(&one);
        queue.Enqueue(&two);
    }
    // Neither Clear nor the destructor deletes the pointed-to objects, so the count stays at 0.
    EXPECT_EQ(CountedObject::deleted, 0);
}

TEST(QueueTest, ValuesAreDestroyedWithTheirNodes)
{
    TrackedValue::live = 0;
    {
        Queue<TrackedValue> queue;
        for (int id = 1; id <= 3; ++id)
            queue.Enqueue(TrackedValue(id));
        // The temporaries passed to Enqueue are already gone; only the three copies in the nodes
        // are live.
        EXPECT_EQ(TrackedValue::live, 3);
        {
            TrackedValue out;
            ASSERT_TRUE(queue.Dequeue(out));
            EXPECT_EQ(out.id, 1);
            EXPECT_EQ(TrackedValue::live, 3);  // two nodes and out
        }
        queue.Clear();
        // out has left its scope, so Clear freeing the two remaining nodes brings the count to 0.
        EXPECT_EQ(TrackedValue::live, 0);
        queue.Enqueue(TrackedValue(7));
    }
    // The destructor's Clear frees the node holding 7.
    EXPECT_EQ(TrackedValue::live, 0);
}

TEST(QueueTest, EnumeratorWalksFromTheHeadWithoutDequeuing)
{
    Queue<int> queue;
    for (int i = 1; i <= 3; ++i)
        queue.Enqueue(i * 10);
    int sum = 0;
    int steps = 0;
    // steps < 10 stops the loop if the walk never reaches an end.
    for (Queue<int>::Enumerator e(queue); e.HasCurrent() && steps < 10; e.MoveNext(), ++steps)
        sum = sum * 100 + e.Current();
    // Each step shifts the sum two digits left before adding: 10, then 1020, then 102030.
    EXPECT_EQ(sum, 102030);
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(queue.Count(), 3);

    Queue<int> empty;
    Queue<int>::Enumerator e(empty);
    EXPECT_FALSE(e.HasCurrent());
}
