/*
 * Checks which handler types catch each kind of library exception, using one table that two tests
 * share. CaughtAs throws once for each handler type it is asked about and reports whether that
 * handler took the exception. Whatever a handler misses is cleaned up outside it, so a
 * pointer-thrown exception is never leaked. The remaining tests check that a message survives
 * construction, copying, assignment and reading through a base reference.
 */
#include "core/Exception.h"

#include <gtest/gtest.h>

#include "core/ArgumentException.h"
#include "core/InvalidOperationException.h"
#include "core/NamedPipeException.h"
#include "core/NotSupportedException.h"
#include "core/ObjectDisposedException.h"
#include "core/SystemException.h"
#include "core/ThreadText.h"
#include "core/Win32Exception.h"
#include "core/net/WebException.h"
#include "testing/CoreStringText.h"

using Testing::CoreStringText;

namespace {

// The overload is chosen by the Catch type. Only the pointer handler owns what was thrown and
// deletes it; a reference or a text owns nothing.
void Release(const Core::Exception&) {}
void Release(const char*) {}
void Release(Core::Exception* caught)
{
    delete caught;
}

// True when a handler of type Catch takes what thrower throws. Whatever it misses is
// caught outside (a pointer-thrown exception deleted there), so nothing leaks or escapes.
template <class Catch> bool CaughtAs(void (*thrower)())
{
    // The outer try takes what the inner handler misses. For example, an ArgumentException thrown
    // by pointer escapes a `const Core::Exception&` handler and is deleted here.
    try {
        try {
            thrower();
        } catch (Catch caught) {
            // Release runs before the return, so a pointer caught here is freed even though the
            // function leaves early.
            Release(caught);
            return true;
        }
    } catch (Core::Exception* missed) {
        delete missed;
    } catch (...) {
    }
    // False covers both a handler of another type and a throw of a kind not listed.
    return false;
}

void ThrowObjectDisposed()
{
    throw Core::ObjectDisposedException("ObjectDisposedException");
}
void ThrowInvalidOperation()
{
    throw Core::InvalidOperationException("The pipe is not connected");
}
void ThrowNamedPipe()
{
    throw Core::NamedPipeException(109);
}
void ThrowWin32()
{
    throw Core::Win32Exception(5);
}
void ThrowNotSupported()
{
    throw Core::NotSupportedException("Not supported");
}
void ThrowSystem()
{
    throw Core::SystemException("system");
}
void ThrowPlain()
{
    throw Core::Exception("Not implemented");
}
void ThrowWeb()
{
    throw Core::Net::WebException(Core::String("no connection"));
}
void ThrowArgumentByPointer()
{
    // Thrown with new, so only pointer handlers take it, and whoever catches it must delete it.
    throw new Core::ArgumentException("Illegal enum value: 7.");
}
void ThrowText()
{
    // Its row expects only the `const char*` handler to take this.
    throw Core::ThreadText::Format("%s", "Cannot open file");
}

// Each bool column says whether CaughtAs returns true for that handler type.
struct CatchRow
{
    const char* label;
    void (*thrower)();
    bool byExceptionRef;
    bool byInvalidOperationRef;
    bool byWin32Ref;
    bool bySystemRef;
    bool byExceptionPtr;
    bool byArgumentPtr;
    bool byText;
};

// The rows state the expected hierarchy. For example, NamedPipe is taken by both Win32Exception&
// and Exception& but not by InvalidOperationException&, and Web is taken by
// InvalidOperationException&.
const CatchRow CatchRows[] = {
    // label                 thrower                 Exc&   InvOp& Win32& Sys&   Exc*   Arg*   char*
    {"ObjectDisposed", ThrowObjectDisposed, true, true, false, false, false, false, false},
    {"InvalidOperation", ThrowInvalidOperation, true, true, false, false, false, false, false},
    {"NamedPipe", ThrowNamedPipe, true, false, true, false, false, false, false},
    {"Win32", ThrowWin32, true, false, true, false, false, false, false},
    {"NotSupported", ThrowNotSupported, true, false, false, true, false, false, false},
    {"System", ThrowSystem, true, false, false, true, false, false, false},
    {"Exception", ThrowPlain, true, false, false, false, false, false, false},
    {"Web", ThrowWeb, true, true, false, false, false, false, false},
    {"ArgumentByPointer", ThrowArgumentByPointer, false, false, false, false, true, true, false},
    {"PlainText", ThrowText, false, false, false, false, false, false, true},
};

}  // namespace

TEST(ExceptionTest, CatchMatrix)
{
    for (const CatchRow& row : CatchRows) {
        SCOPED_TRACE(row.label);
        // Every column calls the thrower again, so each handler type sees a new exception object.
        EXPECT_EQ(row.byExceptionRef, CaughtAs<const Core::Exception&>(row.thrower));
        EXPECT_EQ(row.byInvalidOperationRef, CaughtAs<const Core::InvalidOperationException&>(row.thrower));
        EXPECT_EQ(row.byWin32Ref, CaughtAs<const Core::Win32Exception&>(row.thrower));
        EXPECT_EQ(row.bySystemRef, CaughtAs<const Core::SystemException&>(row.thrower));
        // A `Core::Exception*` handler takes an ArgumentException pointer through the
        // derived-to-base pointer conversion, just as the ArgumentException* column does.
        EXPECT_EQ(row.byExceptionPtr, CaughtAs<Core::Exception*>(row.thrower));
        EXPECT_EQ(row.byArgumentPtr, CaughtAs<Core::ArgumentException*>(row.thrower));
        EXPECT_EQ(row.byText, CaughtAs<const char*>(row.thrower));
    }
}

TEST(ExceptionTest, EveryKindIsCaughtByCatchAll)
{
    for (const CatchRow& row : CatchRows) {
        SCOPED_TRACE(row.label);
        bool caught = false;
        try {
            row.thrower();
        } catch (Core::Exception* pointer) {
            delete pointer;
            caught = true;
        } catch (...) {
            caught = true;
        }
        EXPECT_TRUE(caught);
    }
}

TEST(ExceptionTest, MessageIsTheTextGiven)
{
    Core::Exception exception("Not implemented");
    EXPECT_EQ("Not implemented", CoreStringText(exception.Message()));
}

TEST(ExceptionTest, CopyKeepsTheMessage)
{
    Core::Exception original("The pipe is not connected");
    Core::Exception copy(original);
    EXPECT_EQ("The pipe is not connected", CoreStringText(copy.Message()));

    Core::Exception assigned("other");
    // Assignment must replace the earlier "other" message, not append to it or keep it.
    assigned = original;
    EXPECT_EQ("The pipe is not connected", CoreStringText(assigned.Message()));
}

TEST(ExceptionTest, DerivedMessageReadThroughBaseReference)
{
    struct Row
    {
        const char* label;
        void (*thrower)();
        const char* message;
    };
    const Row rows[] = {
        {"ObjectDisposed", ThrowObjectDisposed, "ObjectDisposedException"},
        {"InvalidOperation", ThrowInvalidOperation, "The pipe is not connected"},
        {"NotSupported", ThrowNotSupported, "Not supported"},
        {"Web", ThrowWeb, "no connection"},
        {"Exception", ThrowPlain, "Not implemented"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string message;
        try {
            row.thrower();
        } catch (const Core::Exception& e) {
            // Message is virtual, so a derived kind may compute its text, yet the text read
            // through the base reference must still equal the one given.
            message = CoreStringText(e.Message());
        }
        EXPECT_EQ(row.message, message);
    }
}
