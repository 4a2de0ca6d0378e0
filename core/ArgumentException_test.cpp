/*
 * Checks that the message and parameter name survive construction, copy and assignment, and that a
 * pointer-thrown exception reaches a Core::Exception* handler.
 */
#include "core/ArgumentException.h"

#include <gtest/gtest.h>

#include <memory>

#include "testing/CoreStringText.h"

using Testing::CoreStringText;

TEST(ArgumentExceptionTest, MessageOnlyLeavesParamNameEmpty)
{
    Core::ArgumentException exception("Illegal enum value: 99.");
    EXPECT_EQ("Illegal enum value: 99.", CoreStringText(exception.Message()));
    EXPECT_EQ(0, exception.ParamName().Length());
}

TEST(ArgumentExceptionTest, KeepsParamNameAndCopiesBoth)
{
    Core::ArgumentException original("bad folder", "folder");
    Core::ArgumentException copy(original);
    EXPECT_EQ("bad folder", CoreStringText(copy.Message()));
    EXPECT_EQ("folder", CoreStringText(copy.ParamName()));

    Core::ArgumentException assigned("x");
    assigned = original;
    EXPECT_EQ("bad folder", CoreStringText(assigned.Message()));
    EXPECT_EQ("folder", CoreStringText(assigned.ParamName()));
}

TEST(ArgumentExceptionTest, ThrownByPointerIsOwnedByTheHandler)
{
    std::unique_ptr<Core::Exception> caught;
    try {
        // Thrown by pointer, so the base-pointer handler catches it and unique_ptr takes over the
        // delete the handler owes.
        throw new Core::ArgumentException("Illegal enum value: 7.", "folder");
    } catch (Core::Exception* e) {
        caught.reset(e);
    }
    ASSERT_NE(nullptr, caught);
    EXPECT_EQ("Illegal enum value: 7.", CoreStringText(caught->Message()));
    // dynamic_cast shows that the object reached through the base pointer is still the
    // ArgumentException, parameter name included.
    auto* argument = dynamic_cast<Core::ArgumentException*>(caught.get());
    ASSERT_NE(nullptr, argument);
    EXPECT_EQ("folder", CoreStringText(argument->ParamName()));
}
