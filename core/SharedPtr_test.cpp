/*
 * Tests that a SharedPtr holds its object with a count of one and deletes it when its scope ends,
 * whether by leaving normally or by an exception. A null pointer gets no counter and is never
 * deleted.
 */
#include "core/SharedPtr.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <type_traits>

#include "core/String.h"
#include "testing/ContainerChecks.h"
#include "testing/CoreStringText.h"

using Core::SharedPtr;
using Core::String;
using Testing::CoreStringText;
using Testing::CountedObject;

TEST(SharedPtrTest, IsNotCopyable)
{
    EXPECT_FALSE(std::is_copy_constructible<SharedPtr<String>>::value);
    EXPECT_FALSE(std::is_copy_assignable<SharedPtr<String>>::value);
}

TEST(SharedPtrTest, HoldsTheObjectWithACountOfOne)
{
    String* text = new String("config");
    SharedPtr<String> owner(text);
    EXPECT_EQ(owner.object, text);
    EXPECT_EQ(owner.Get(), text);
    ASSERT_NE(owner.count, nullptr);
    EXPECT_EQ(*owner.count, 1);
    // 'config' has six characters; -> and * both reach the held String.
    EXPECT_EQ(owner->Length(), 6);
    EXPECT_EQ(CoreStringText(*owner), "config");
}

TEST(SharedPtrTest, DeletesOnScopeExit)
{
    CountedObject::deleted = 0;
    {
        SharedPtr<CountedObject> owner(new CountedObject);
        EXPECT_EQ(CountedObject::deleted, 0);
    }
    EXPECT_EQ(CountedObject::deleted, 1);
}

TEST(SharedPtrTest, DeletesWhenAnExceptionLeavesTheScope)
{
    CountedObject::deleted = 0;
    bool caught = false;
    try {
        SharedPtr<CountedObject> owner(new CountedObject);
        throw std::runtime_error("download failed");
    } catch (const std::runtime_error&) {
        caught = true;
        // Stack unwinding has already run the destructor by the time the handler starts, so the
        // object is deleted here.
        EXPECT_EQ(CountedObject::deleted, 1);
    }
    EXPECT_TRUE(caught);
    EXPECT_EQ(CountedObject::deleted, 1);
}

TEST(SharedPtrTest, NullOwnsNothing)
{
    CountedObject::deleted = 0;
    {
        SharedPtr<CountedObject> owner(nullptr);
        EXPECT_EQ(owner.object, nullptr);
        EXPECT_EQ(owner.count, nullptr);
        EXPECT_EQ(owner.Get(), nullptr);
    }
    // With no counter, the destructor deletes nothing.
    EXPECT_EQ(CountedObject::deleted, 0);
}
