/*
 * Checks that AsyncCallback calls its function with the result, keeps working when copied from a
 * temporary, and does nothing when empty.
 */
#include "core/AsyncCallback.h"

#include <gtest/gtest.h>

#include "core/IAsyncResult.h"

namespace {

// A finished operation: its state is the counter the callback bumps.
class FakeResult : public Core::IAsyncResult
{
public:
    explicit FakeResult(int* calls) : calls(calls) {}
    void* AsyncState() const override { return calls; }
    HANDLE AsyncWaitHandle() const override { return nullptr; }

private:
    int* calls;
};

void CountCall(Core::IAsyncResult* result)
{
    ++*static_cast<int*>(result->AsyncState());
}

// What an asynchronous operation does with the callback it was given.
struct Operation
{
    explicit Operation(const Core::AsyncCallback& callback) : callback(callback) {}
    Core::AsyncCallback callback;
};

}  // namespace

TEST(AsyncCallbackTest, InvokeCallsTheFunctionWithTheResult)
{
    int calls = 0;
    FakeResult result(&calls);
    Core::AsyncCallback callback(CountCall);
    callback.Invoke(&result);
    callback(&result);
    EXPECT_EQ(2, calls);
}

TEST(AsyncCallbackTest, CopyOfATemporaryStillCalls)
{
    int calls = 0;
    FakeResult result(&calls);
    // The temporary AsyncCallback dies at the end of this statement; the call below runs through
    // Operation's own copy of the function pointer.
    Operation operation{Core::AsyncCallback(CountCall)};
    operation.callback.Invoke(&result);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(&CountCall, operation.callback.GetFunction());
}

TEST(AsyncCallbackTest, EmptyCallbackDoesNothing)
{
    int calls = 0;
    FakeResult result(&calls);
    Core::AsyncCallback empty;
    EXPECT_TRUE(empty.IsEmpty());
    empty.Invoke(&result);
    EXPECT_EQ(0, calls);
    Core::AsyncCallback assigned(CountCall);
    EXPECT_FALSE(assigned.IsEmpty());
    // Assigning an empty callback clears the function pointer.
    assigned = empty;
    EXPECT_TRUE(assigned.IsEmpty());
}
