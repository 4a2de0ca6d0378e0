/*
 * Exercises RequestGathering, which judges a message from its first piece (keep, wait, drop or
 * refuse), holds the message's whole size in a shared MessageBudget while it is gathered, and
 * collects its bytes into a text. The tests follow the order of calls the class is used in: Begin
 * first, then Keep for the first piece and Room plus Kept for the rest, Granted or Refuse after a
 * Wait, and Reset or destruction to give the held budget back. Each case checks the verdict and
 * the budget's InUse count.
 */
#include "protocol/RequestGathering.h"

#include "core/win32/Windows.h"

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Exception.h"
#include "protocol/MessageBudget.h"

namespace Tollbeck {
namespace {

using Admission = RequestGathering::Admission;
using DropReason = RequestGathering::DropReason;
using OverLimit = RequestGathering::OverLimit;

const uint8_t* Bytes(const std::string& text)
{
    // Views the string's characters as bytes without copying; the pointer is only good while the
    // string lives.
    return reinterpret_cast<const uint8_t*>(text.data());
}

std::string Kept(RequestGathering& gathering)
{
    // Builds the result from the text's length, not from CStr alone, so embedded NUL bytes, such
    // as the one in the rest of a message, survive the comparison.
    return std::string(gathering.Text().CStr(), static_cast<size_t>(gathering.Text().Length()));
}

// What Begin decides from a message's first piece, and what the budget holds for it.
TEST(RequestGatheringTest, FirstPieceDecidesTheMessagesFate)
{
    // Each row gives a first piece of count bytes with left bytes still to come. The second row
    // needs 40 + 460 = 500 of 1000 free and holds them; the third needs 500 with only 499 free, so
    // it waits holding nothing; the fourth has 40 + 461 = 501, over its limit of 400.
    const struct Row
    {
        const char* label;
        uint32_t limit;
        OverLimit overLimit;
        uint64_t budgetFree;  // of a budget of 1000
        uint32_t count;
        uint32_t left;
        bool complete;
        Admission admission;
        DropReason dropped;
        uint64_t budgetHeld;
    } rows[] = {
        {"whole in its first piece: no budget", 100, OverLimit::ReadToEnd, 0, 40, 0, true, Admission::Keep,
         DropReason::None, 0},
        {"more to come: the whole size held", 1000, OverLimit::ReadToEnd, 1000, 40, 460, false,
         Admission::Keep, DropReason::None, 500},
        {"more than the budget has free: wait", 1000, OverLimit::ReadToEnd, 499, 40, 460, false,
         Admission::Wait, DropReason::None, 0},
        {"past the limit, read to its end", 400, OverLimit::ReadToEnd, 1000, 40, 461, false, Admission::Drop,
         DropReason::TooLarge, 0},
        {"whole past the limit", 30, OverLimit::ReadToEnd, 1000, 40, 0, true, Admission::Drop,
         DropReason::TooLarge, 0},
        {"size unknown: grows as it comes", 1000, OverLimit::ReadToEnd, 1000, 40, 0, false, Admission::Keep,
         DropReason::None, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MessageBudget budget(1000);
        // Takes what is not meant to be free, so the budget starts with exactly budgetFree left.
        ASSERT_TRUE(budget.Take(1000 - row.budgetFree));
        {
            RequestGathering gathering(row.limit, row.overLimit, &budget);
            EXPECT_EQ(row.admission, gathering.Begin(row.count, row.left, row.complete));
            EXPECT_EQ(row.dropped, gathering.Dropped());
            EXPECT_TRUE(gathering.Begun());
            EXPECT_EQ(1000 - row.budgetFree + row.budgetHeld, budget.InUse());
        }
        // Whatever it held goes back with it.
        EXPECT_EQ(1000 - row.budgetFree, budget.InUse());
    }
}

TEST(RequestGatheringTest, PastAClosingLimitIsRefused)
{
    RequestGathering gathering(100, OverLimit::CloseConnection, nullptr);
    // With CloseConnection, 40 + 61 = 101 over a limit of 100 throws instead of returning Drop.
    EXPECT_THROW(gathering.Begin(40, 61, false), RequestGathering::RefusedException);
    gathering.Reset();
    // Unknown at the first piece, found out on the way.
    EXPECT_EQ(Admission::Keep, gathering.Begin(60, 0, false));
    gathering.Keep(Bytes(std::string(60, 'a')), 60);
    // 60 already kept plus 41 more reaches 101, so Keep enforces the limit when the size was not
    // known at Begin.
    EXPECT_THROW(gathering.Keep(Bytes(std::string(41, 'b')), 41), RequestGathering::RefusedException);
}

// The rest of a message is read straight into the text, in one read of all that is left.
TEST(RequestGatheringTest, RestGoesStraightIntoTheText)
{
    MessageBudget budget(1 << 20);
    RequestGathering gathering(1 << 20, OverLimit::ReadToEnd, &budget);
    const std::string first(16, 'f');
    const std::string rest = std::string(1000, 'r') + std::string(1, '\0') + "end";
    ASSERT_EQ(Admission::Keep, gathering.Begin(16, static_cast<uint32_t>(rest.size()), false));
    gathering.Keep(Bytes(first), 16);
    uint32_t room = 0;
    uint8_t* into = gathering.Room(room);
    ASSERT_NE(nullptr, into);
    // Room offers exactly the 1004 bytes still owed (1000, the NUL and three more), so the whole
    // rest fits in one copy.
    ASSERT_EQ(rest.size(), room);
    memcpy(into, rest.data(), rest.size());
    // Kept records how many offered bytes were written; with all 1020 in, Room has nothing more to
    // offer.
    gathering.Kept(room);
    EXPECT_EQ(first + rest, Kept(gathering));
    EXPECT_EQ(first.size() + rest.size(), gathering.Length());
    EXPECT_EQ(nullptr, gathering.Room(room));
    EXPECT_EQ(first.size() + rest.size(), budget.InUse());
    gathering.Reset();
    EXPECT_EQ(0u, budget.InUse());
    EXPECT_FALSE(gathering.Begun());
}

// A message that waited is kept once granted, or dropped as busy once refused; either way
// the budget is whole again after it.
TEST(RequestGatheringTest, WaitEndsGrantedOrBusy)
{
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "granted" : "refused");
        MessageBudget budget(1000);
        ASSERT_TRUE(budget.Take(900));
        RequestGathering gathering(1000, OverLimit::ReadToEnd, &budget);
        // 10 + 190 = 200 wanted with only 100 free, so Begin waits and holds nothing.
        ASSERT_EQ(Admission::Wait, gathering.Begin(10, 190, false));
        EXPECT_EQ(200u, gathering.Whole());
        budget.Give(900);
        if (granted) {
            // As the budget does before it tells the waiter.
            ASSERT_TRUE(budget.Take(200));
            // The test takes the 200 itself first; Reset below returns them, so after Granted the
            // gathering owns that share.
            gathering.Granted();
        } else {
            gathering.Refuse();
        }
        // After Refuse the piece still counts in Length, but its bytes are not kept.
        gathering.Keep(Bytes(std::string(10, 'x')), 10);
        EXPECT_EQ(granted ? DropReason::None : DropReason::Busy, gathering.Dropped());
        EXPECT_EQ(granted ? std::string(10, 'x') : std::string(), Kept(gathering));
        EXPECT_EQ(10u, gathering.Length());
        gathering.Reset();
        EXPECT_EQ(0u, budget.InUse());
    }
}

// A room past what a text can hold is refused before any allocation, never handed on as a
// negative size; nothing of the budget stays held.
TEST(RequestGatheringTest, RoomPastIntMaxIsRefused)
{
    const uint32_t limit = 0xFFFFFF00u;
    // 16 + INT_MAX + 100 stays under the limit of 0xFFFFFF00, so the drop below is Failed rather
    // than TooLarge.
    const uint32_t left = static_cast<uint32_t>(INT_MAX) + 100u;
    for (const bool withBudget : {false, true}) {
        SCOPED_TRACE(withBudget ? "with a budget" : "without a budget");
        // A budget of half the 64-bit range cannot be the reason for the refusal; null runs the
        // same case without a budget.
        std::unique_ptr<MessageBudget> budget(withBudget ? new MessageBudget(~0ull >> 1) : nullptr);
        {
            RequestGathering gathering(limit, OverLimit::ReadToEnd, budget.get());
            EXPECT_EQ(Admission::Drop, gathering.Begin(16, left, false));
            EXPECT_EQ(DropReason::Failed, gathering.Dropped());
            gathering.Keep(Bytes(std::string(16, 'x')), 16);
            EXPECT_EQ(0, gathering.Text().capacity);
            uint32_t room = 1;
            EXPECT_EQ(nullptr, gathering.Room(room));
            try {
                gathering.RethrowFailure();
                ADD_FAILURE() << "no failure to rethrow";
            } catch (const Core::Exception& e) {
                EXPECT_STREQ("The request is longer than a text can hold", e.Message().CStr());
            }
            if (budget)
                EXPECT_EQ(0u, budget->InUse());
        }
    }
}

}  // namespace
}  // namespace Tollbeck
