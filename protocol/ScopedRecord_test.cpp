/*
 * Runs the shared owner-path checks on ScopedRecord, then moves and releases one record by hand.
 */
#include "protocol/ScopedRecord.h"

#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/OwnerPaths.h"

namespace Tollbeck {
namespace {

struct RecordKind
{
    typedef RecordTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    // Each owner under test gets a fresh 16-byte record.
    static uint8_t* Acquire() { return AllocateRecord(16, MessageType::SuccessResponse); }
    static bool IsReleased(uint8_t*) { return true; }
    static std::vector<uint8_t*> EmptyValues() { return {nullptr}; }
};

TEST(ScopedRecordTest, EveryRecordIsFreedOnceByItsLastOwner)
{
    Testing::CheckOwnerPaths<RecordKind>();
}

TEST(ScopedRecordTest, HandsOverAndFreesTheRecord)
{
    ScopedRecord record(AllocateRecord(12, MessageType::ErrorResponse));
    ASSERT_TRUE(record.IsValid());
    EXPECT_EQ(12u, GetRecordSize(record.Get()));
    ScopedRecord taken(std::move(record));
    // The moved-from owner is left empty, so it frees nothing.
    EXPECT_FALSE(record.IsValid());
    // After Release the caller owns the record and must free it itself.
    uint8_t* released = taken.Release();
    EXPECT_FALSE(taken.IsValid());
    FreeRecord(released);
}

}  // namespace
}  // namespace Tollbeck
