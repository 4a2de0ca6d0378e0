/*
 * Checks that a default TimeSpan is zero, that TotalDays divides by TicksPerDay for whole,
 * fractional and negative spans, and that copies keep separate tick counts.
 */
#include "core/TimeSpan.h"

#include <gtest/gtest.h>

namespace {

using Core::TimeSpan;

TEST(TimeSpanTest, DefaultIsZero)
{
    TimeSpan span;
    EXPECT_EQ(0, span.Ticks());
    EXPECT_EQ(0.0, span.TotalDays());
}

TEST(TimeSpanTest, TotalDaysDividesByTicksPerDay)
{
    struct Row
    {
        const char* label;
        int64_t ticks;
        double days;
    };
    static const Row rows[] = {
        {"one day", 864000000000LL, 1.0},
        {"a day and a half", 1296000000000LL, 1.5},
        {"backwards half a day", -432000000000LL, -0.5},
        {"one tick short of a day", 863999999999LL, 863999999999.0 / 864000000000.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TimeSpan span(row.ticks);
        EXPECT_EQ(row.ticks, span.ticks);
        EXPECT_DOUBLE_EQ(row.days, span.TotalDays());
    }
    // One tick short gives 1 - 1/864000000000, about 0.999999999998843, which a double still holds
    // below 1, so such a span never counts as a whole day.
    EXPECT_LT(TimeSpan(863999999999LL).TotalDays(), 1.0);
}

TEST(TimeSpanTest, CopiesAreIndependentValues)
{
    TimeSpan first(5);
    TimeSpan second = first;
    second.ticks = 7;
    EXPECT_EQ(5, first.Ticks());
    EXPECT_EQ(7, second.Ticks());
}

}  // namespace
