#ifndef TESTING_CONTAINERCHECKS_H
#define TESTING_CONTAINERCHECKS_H

#include <gtest/gtest.h>

namespace Testing {

// Checks the chain of a Core linked container (Collection, Queue, Dictionary): head and
// tail are null exactly when count is 0, the ends point outward to null, and walking
// forward from head and backward from tail both meet count nodes, each the mirror of
// the other. Bounded by count + 1 steps, so a cycle fails instead of hanging.
template <class List>::testing::AssertionResult LinkedListIntact(const List& list)
{
    if ((list.head == nullptr) != (list.count == 0) || (list.tail == nullptr) != (list.count == 0))
        return ::testing::AssertionFailure() << "head/tail do not match count " << list.count;
    if (list.count == 0)
        return ::testing::AssertionSuccess();
    if (list.head->prev != nullptr)
        return ::testing::AssertionFailure() << "head->prev is not null";
    if (list.tail->next != nullptr)
        return ::testing::AssertionFailure() << "tail->next is not null";
    int forward = 0;
    auto* last = list.head;
    for (auto* node = list.head; node && forward <= list.count; node = node->next) {
        if (node->next && node->next->prev != node)
            return ::testing::AssertionFailure() << "node " << forward << ": next does not point back";
        last = node;
        ++forward;
    }
    if (forward != list.count || last != list.tail)
        return ::testing::AssertionFailure()
               << "forward walk met " << forward << " nodes, count " << list.count;
    int backward = 0;
    for (auto* node = list.tail; node && backward <= list.count; node = node->prev)
        ++backward;
    if (backward != list.count)
        return ::testing::AssertionFailure()
               << "backward walk met " << backward << " nodes, count " << list.count;
    return ::testing::AssertionSuccess();
}

// An element type that counts its live instances, to show which values a container
// destroys and that it destroys each exactly once.
struct TrackedValue
{
    static int live;

    TrackedValue() : id(0) { ++live; }
    explicit TrackedValue(int id) : id(id) { ++live; }
    TrackedValue(const TrackedValue& other) : id(other.id) { ++live; }
    TrackedValue& operator=(const TrackedValue& other) = default;
    ~TrackedValue() { --live; }
    bool operator==(const TrackedValue& other) const { return id == other.id; }

    int id;
};

inline int TrackedValue::live = 0;

// Stands for an object a container only points at (a connection awaiting disposal):
// counts deletions so a test can show the container never deletes it.
class CountedObject
{
public:
    static int deleted;

    CountedObject() = default;
    CountedObject(const CountedObject&) = delete;
    CountedObject& operator=(const CountedObject&) = delete;
    virtual ~CountedObject() { ++deleted; }
};

inline int CountedObject::deleted = 0;

}  // namespace Testing

#endif  // TESTING_CONTAINERCHECKS_H
