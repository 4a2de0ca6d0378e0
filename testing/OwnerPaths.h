#ifndef TESTING_OWNERPATHS_H
#define TESTING_OWNERPATHS_H

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/win32/UniqueOwner.h"

namespace Testing {

// The traits of an owner kind with every close recorded (in order, process-wide per kind)
// before the real close runs.
template <typename Base> struct CountingTraits : Base
{
    typedef typename Base::Type Type;

    CountingTraits() = default;
    explicit CountingTraits(const Base& base) : Base(base) {}

    void Close(Type value) const
    {
        Closed().push_back(value);
        Base::Close(value);
    }
    static std::vector<Type>& Closed()
    {
        static std::vector<Type> closed;
        return closed;
    }
};

// Drives an owner of one kind of resource along every way an owner ends (destroyed, reset,
// released, moved from, moved onto, received into) and checks that each resource given to an
// owner is closed exactly once, by the owner that held it last, and that empty values are
// never closed. Kind supplies:
//   typedef ... Traits;                      the kind's traits
//   static Traits MakeTraits();              the traits to own with
//   static typename Traits::Type Acquire();  a new, valid resource
//   static bool IsReleased(Type value);      whether it is gone (true where nothing shows it)
//   static std::vector<Type> EmptyValues();  the values the system uses for "none"
template <typename Kind> void CheckOwnerPaths()
{
    typedef typename Kind::Traits Traits;
    typedef typename Traits::Type Type;
    typedef CountingTraits<Traits> Counting;
    typedef Core::Win32::UniqueOwner<Counting> Owner;

    auto make = [](Type value) { return Owner(value, Counting(Kind::MakeTraits())); };
    // The closes so far, as the letters of the two resources of a row.
    Type a = Type();
    Type b = Type();
    auto closes = [&]() {
        std::string letters;
        for (Type value : Counting::Closed())
            letters += value == a ? "a" : value == b ? "b" : "?";
        return letters;
    };

    struct Row
    {
        const char* label;
        std::function<void()> run;
        const char* expected;  // the closes of the whole row, in order
        bool usesB;            // b was given to an owner (else the harness closes it)
    };
    const Row rows[] = {
        {"destroyed", [&] { Owner o = make(a); }, "a", false},
        {"reset to another value",
         [&] {
             Owner o = make(a);
             o.Reset(b);
             EXPECT_EQ("a", closes());
             EXPECT_EQ(b, o.Get());
         },
         "ab", true},
        {"reset to the value it holds",
         [&] {
             Owner o = make(a);
             o.Reset(a);
             EXPECT_EQ("", closes());
             EXPECT_TRUE(o.IsValid());
         },
         "a", false},
        {"reset to empty",
         [&] {
             Owner o = make(a);
             o.Reset();
             EXPECT_EQ("a", closes());
             EXPECT_FALSE(o.IsValid());
         },
         "a", false},
        {"released",
         [&] {
             Owner o = make(a);
             Type released = o.Release();
             EXPECT_EQ(a, released);
             EXPECT_FALSE(o.IsValid());
             Kind::MakeTraits().Close(released);
         },
         "", false},
        {"moved into a new owner",
         [&] {
             Owner o = make(a);
             Owner p(std::move(o));
             EXPECT_FALSE(o.IsValid());
             EXPECT_EQ(a, p.Get());
         },
         "a", false},
        {"moved onto an owner holding another value",
         [&] {
             Owner o = make(a);
             Owner p = make(b);
             p = std::move(o);
             EXPECT_EQ("b", closes());
             EXPECT_FALSE(o.IsValid());
         },
         "ba", true},
        {"moved onto itself",
         [&] {
             Owner o = make(a);
             Owner& same = o;
             o = std::move(same);
             EXPECT_EQ(a, o.Get());
         },
         "a", false},
        {"moved from, then given a new value",
         [&] {
             Owner o = make(a);
             Owner p(std::move(o));
             o.Reset(b);
         },
         "ab", true},
        {"received into",
         [&] {
             Owner o = make(a);
             *o.Receive() = b;
             EXPECT_EQ("a", closes());
         },
         "ab", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        a = Kind::Acquire();
        b = Kind::Acquire();
        ASSERT_TRUE(Traits::IsValid(a));
        ASSERT_TRUE(Traits::IsValid(b));
        Counting::Closed().clear();
        row.run();
        EXPECT_EQ(row.expected, closes());
        if (!row.usesB)
            Kind::MakeTraits().Close(b);
        EXPECT_TRUE(Kind::IsReleased(a));
        EXPECT_TRUE(Kind::IsReleased(b));
    }

    for (Type empty : Kind::EmptyValues()) {
        SCOPED_TRACE("an empty value");
        Counting::Closed().clear();
        {
            Owner held = make(empty);
            EXPECT_FALSE(held.IsValid());
            EXPECT_FALSE(static_cast<bool>(held));
            Owner fresh;
            fresh.Reset(empty);
            EXPECT_FALSE(fresh.IsValid());
        }
        EXPECT_TRUE(Counting::Closed().empty());
    }
}

}  // namespace Testing

#endif  // TESTING_OWNERPATHS_H
