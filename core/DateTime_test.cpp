/*
 * Checks DateTime against tick values built independently with the Win32 calendar calls, so no
 * expected value goes through the code under test. TicksOf turns a calendar time into FILETIME
 * ticks with no zone shift, and LocalOf moves a UTC value into the machine's zone, so the
 * mixed-kind checks hold in whatever zone the tests run. Table-driven tests cover the field rules
 * of TryParseExact and Subtract across kinds. The clock tests install fixed functions through
 * SetClockForTesting and put the system clock back before their checks; the last check reads the
 * real clock again.
 */
#include "core/DateTime.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include "core/String.h"
#include "core/TimeSpan.h"
#include "testing/CoreStringText.h"

namespace {

using Core::DateTime;
using Testing::CoreStringText;

// Expected ticks for a calendar time with zero milliseconds. SystemTimeToFileTime applies no zone,
// so the same number serves for either kind. EXPECT_TRUE is used because gtest's ASSERT macros can
// only appear in functions returning void.
int64_t TicksOf(int year, int month, int day, int hour, int minute, int second)
{
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    FILETIME fileTime;
    EXPECT_TRUE(SystemTimeToFileTime(&time, &fileTime)) << "SystemTimeToFileTime " << GetLastError();
    // The high half is shifted in uint64_t so that moving it 32 bits up cannot overflow before the
    // value is reinterpreted as the signed tick count.
    return static_cast<int64_t>((static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) |
                                fileTime.dwLowDateTime);
}

// The local value naming the same instant as a UTC one, through the machine's zone.
DateTime LocalOf(const DateTime& utc)
{
    FILETIME in;
    // The low half keeps the bottom 32 bits by truncation. The high half shifts the unsigned
    // value, so a negative tick count is not sign-extended into it.
    in.dwLowDateTime = static_cast<DWORD>(utc.ticks);
    in.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(utc.ticks) >> 32);
    FILETIME out;
    // The conversion uses the machine's zone settings, the same zone the mixed-kind comparisons in
    // DateTime go through.
    EXPECT_TRUE(FileTimeToLocalFileTime(&in, &out)) << "FileTimeToLocalFileTime " << GetLastError();
    return DateTime(
        static_cast<int64_t>((static_cast<uint64_t>(out.dwHighDateTime) << 32) | out.dwLowDateTime),
        DateTime::KindLocal);
}

// The default constructor gives ticks 0, kind local.
TEST(DateTimeTest, DefaultIsTicksZeroLocal)
{
    DateTime value;
    EXPECT_EQ(0, value.ticks);
    EXPECT_EQ(DateTime::KindLocal, value.kind);
}

TEST(DateTimeTest, TryParseExactTable)
{
    struct Row
    {
        const char* label;
        const char* text;
        const char* format;
        bool parses;
        const char* expected;  // ToString of the result when it parses
    };
    // These rows depend on each format character covering exactly one text character. With "dd
    // MMMM yyyy" the month field is four characters long, so "June" fits, while "March" would need
    // five and fails unless the run is "MMMMM". "ddd" reads "005" as day 5, but a run of four is
    // refused.
    static const Row rows[] = {
        {"sortable form", "2024-03-05T14:07:09", "s", true, "2024-03-05T14:07:09"},
        {"sortable form, upper-case S", "2024-03-05T14:07:09", "S", true, "2024-03-05T14:07:09"},
        {"separators not compared", "2024/03/05", "yyyy-MM-dd", true, "2024-03-05T00:00:00"},
        {"month token not a number", "2024-3-05x", "yyyy-MM-dd", false, nullptr},
        {"text beyond the format ignored", "2024-03-05 extra", "yyyy-MM-dd", true, "2024-03-05T00:00:00"},
        {"text shorter than the format", "2024-03", "yyyy-MM-dd", false, nullptr},
        {"abbreviated month ignoring case", "05 mar 2024", "dd MMM yyyy", true, "2024-03-05T00:00:00"},
        {"full month of the run's length", "05 June 2024", "dd MMMM yyyy", true, "2024-06-05T00:00:00"},
        {"full month longer than the run", "05 March 2024", "dd MMMM yyyy", false, nullptr},
        {"full month, run of five", "05 MARCH 2024", "dd MMMMM yyyy", true, "2024-03-05T00:00:00"},
        {"unknown month name", "05 Foo 2024", "dd MMM yyyy", false, nullptr},
        {"leap day", "2024-02-29", "yyyy-MM-dd", true, "2024-02-29T00:00:00"},
        {"no such day", "2024-02-30", "yyyy-MM-dd", false, nullptr},
        {"day 31 in April", "2024-04-31", "yyyy-MM-dd", false, nullptr},
        {"month 13", "2024-13-01", "yyyy-MM-dd", false, nullptr},
        {"hour 24", "2024-03-05T24:00:00", "s", false, nullptr},
        {"year before 1601", "1600-12-31", "yyyy-MM-dd", false, nullptr},
        {"no year", "03-05", "MM-dd", false, nullptr},
        {"no day", "2024-03", "yyyy-MM", false, nullptr},
        {"one-character day field", "2024-03-5", "yyyy-MM-d", true, "2024-03-05T00:00:00"},
        {"three-character day", "2024-03-005", "yyyy-MM-ddd", true, "2024-03-05T00:00:00"},
        {"day run longer than 3", "2024-03-0005", "yyyy-MM-dddd", false, nullptr},
        {"lower-case h is the hour", "2024-03-05 17:30", "yyyy-MM-dd hh:mm", true, "2024-03-05T17:30:00"},
        {"letters are case-sensitive: D is a separator", "2024-03-05", "yyyy-MM-DD", false, nullptr},
        {"INT_MAX token refused", "2147483647-03-05", "yyyyyyyyyy-MM-dd", false, nullptr},
        {"negative year never wraps into range", "-63535-01-01", "yyyyyy-MM-dd", false, nullptr},
        {"empty text", "", "yyyy-MM-dd", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // The sentinel ticks 123 with kind local cannot be mistaken for a successful parse, which
        // always yields KindUtc. Any change to it on failure shows up below.
        DateTime result(123, DateTime::KindLocal);
        bool parsed = DateTime::TryParseExact(row.text, Core::String(row.format), result);
        EXPECT_EQ(row.parses, parsed);
        // The result is checked only when the parse was both expected and happened. A mismatch is
        // already reported by the line above and would otherwise give a second, confusing ToString
        // failure.
        if (row.parses && parsed) {
            EXPECT_EQ(DateTime::KindUtc, result.kind);
            EXPECT_EQ(row.expected, CoreStringText(result.ToString()));
        } else {
            EXPECT_EQ(123, result.ticks) << "result must be untouched on failure";
            EXPECT_EQ(DateTime::KindLocal, result.kind);
        }
    }
}

TEST(DateTimeTest, TryParseExactNullTextFails)
{
    DateTime result(5, DateTime::KindLocal);
    // Null text is refused before anything is read, and result keeps its ticks.
    EXPECT_FALSE(DateTime::TryParseExact(nullptr, Core::String("s"), result));
    EXPECT_EQ(5, result.ticks);
}

TEST(DateTimeTest, TryParseExactParsedValueHasExactTicks)
{
    DateTime result;
    ASSERT_TRUE(DateTime::TryParseExact("2024-03-05T14:07:09", Core::String("s"), result));
    // The exact tick count shows the parsed time is stored as written, with no zone shift and no
    // fraction, even though its kind is UTC.
    EXPECT_EQ(TicksOf(2024, 3, 5, 14, 7, 9), result.ticks);
}

// The two-digit year needs the system's year window. Wine cannot give it, so there the
// parse must fail cleanly; where the system has one, the window decides the century.
TEST(DateTimeTest, TwoDigitYearFollowsTheSystemWindowOrFails)
{
    // Only a return of 2 is taken as the system having supplied max, the last year of its
    // two-digit window; any other answer means there is no window.
    DWORD max = 0;
    int answer =
        GetCalendarInfoW(1033, CAL_GREGORIAN_US,
                         CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER | CAL_NOUSEROVERRIDE, nullptr, 0, &max);
    DateTime result(7, DateTime::KindLocal);
    bool parsed = DateTime::TryParseExact("29-03-05", Core::String("yy-MM-dd"), result);
    if (answer != 2) {
        EXPECT_FALSE(parsed);
        EXPECT_EQ(7, result.ticks);
        return;
    }
    ASSERT_TRUE(parsed);
    // The window runs from max-99 to max. For example, max 2049 gives first 1950, and
    // (29-1950)%100 is -21 in C++ because % keeps the dividend's sign. Adding 100 and taking %100
    // gives 79, so the year is 1950+79 = 2029.
    int first = static_cast<int>(max) - 99;
    int year = first + ((29 - first) % 100 + 100) % 100;
    EXPECT_EQ(TicksOf(year, 3, 5, 0, 0, 0), result.ticks);
}

TEST(DateTimeTest, ToStringFormatsWithoutZoneOrMilliseconds)
{
    // 1234567 ticks are about 0.12 s, under a second, so the text must still end in ":09".
    DateTime utc(TicksOf(2024, 3, 5, 14, 7, 9) + 1234567, DateTime::KindUtc);
    EXPECT_EQ("2024-03-05T14:07:09", CoreStringText(utc.ToString()));
    DateTime local(TicksOf(2024, 3, 5, 14, 7, 9), DateTime::KindLocal);
    // A local value of the same ticks prints the same text, since ToString shows each value in its
    // own zone without converting it.
    EXPECT_EQ("2024-03-05T14:07:09", CoreStringText(local.ToString()));
}

TEST(DateTimeTest, ToStringOfFiveDigitYearIsWhole)
{
    // The year 30000 must come out with all five digits, neither cut to four nor padded.
    DateTime distant(TicksOf(30000, 12, 31, 23, 59, 58), DateTime::KindUtc);
    EXPECT_EQ("30000-12-31T23:59:58", CoreStringText(distant.ToString()));
}

TEST(DateTimeTest, ToStringOfUnshowableTicksIsEmpty)
{
    // -1 is not a date the system can show, so ToString gives a String of length 0.
    DateTime invalid(-1, DateTime::KindUtc);
    EXPECT_EQ(0, invalid.ToString().Length());
}

TEST(DateTimeTest, DateAndAddDays)
{
    // Date drops the time of day: 23:59:59 on the 5th becomes 00:00 on the 5th, and the kind is
    // kept.
    DateTime value(TicksOf(2024, 3, 5, 23, 59, 59), DateTime::KindUtc);
    DateTime midnight = value.Date();
    EXPECT_EQ(TicksOf(2024, 3, 5, 0, 0, 0), midnight.ticks);
    EXPECT_EQ(DateTime::KindUtc, midnight.kind);

    // -1.5 × 864000000000 gives -1296000000000 ticks, which is 36 hours back from midnight on the
    // 5th, landing at noon on the 3rd.
    DateTime back = midnight.AddDays(-1.5);
    EXPECT_EQ(TicksOf(2024, 3, 3, 12, 0, 0), back.ticks);
    EXPECT_EQ(DateTime::KindUtc, back.kind);

    DateTime local(TicksOf(2024, 3, 5, 23, 59, 59), DateTime::KindLocal);
    EXPECT_EQ(DateTime::KindLocal, local.Date().kind);
    // The local value moves by exactly one day of ticks; no zone rule adjusts it.
    EXPECT_EQ(TicksOf(2024, 3, 6, 23, 59, 59), local.AddDays(1).ticks);
}

TEST(DateTimeTest, AddDaysAndMinutesTruncateTowardZero)
{
    // 1e-13 of a day is 0.0864 ticks, which truncation toward zero turns into 0 whether it is
    // added or subtracted.
    DateTime value(1000000000000LL, DateTime::KindUtc);
    // A ten-millionth of a tick is dropped either way.
    EXPECT_EQ(value.ticks, value.AddDays(1e-13).ticks);
    EXPECT_EQ(value.ticks, value.AddDays(-1e-13).ticks);
    // One minute is 600000000 ticks, so 5 minutes are 3000000000 ticks and -0.5 minutes are
    // -300000000 ticks, all exact in double.
    EXPECT_EQ(value.ticks + 600000000LL, value.AddMinutes(1).ticks);
    EXPECT_EQ(value.ticks + 3000000000LL, value.AddMinutes(5).ticks);
    EXPECT_EQ(value.ticks - 300000000LL, value.AddMinutes(-0.5).ticks);
}

TEST(DateTimeTest, LaterThanWithinOneKind)
{
    DateTime early(TicksOf(2024, 3, 5, 0, 0, 0), DateTime::KindUtc);
    DateTime late(TicksOf(2024, 3, 5, 0, 0, 1), DateTime::KindUtc);
    EXPECT_TRUE(late > early);
    EXPECT_FALSE(early > late);
    // The comparison is strict, so a value is never later than itself.
    EXPECT_FALSE(early > early);
}

TEST(DateTimeTest, SameInstantInBothKindsIsNotLater)
{
    DateTime utc(TicksOf(2024, 3, 5, 12, 0, 0), DateTime::KindUtc);
    DateTime local = LocalOf(utc);
    // The two values name the same instant in different kinds. Since operator> converts through
    // UTC, neither is later.
    EXPECT_FALSE(utc > local);
    EXPECT_FALSE(local > utc);
    // One second on either side decides, whichever zone the machine is in.
    EXPECT_TRUE(DateTime(utc.ticks + 10000000, DateTime::KindUtc) > local);
    EXPECT_TRUE(DateTime(local.ticks + 10000000, DateTime::KindLocal) > utc);
}

TEST(DateTimeTest, SubtractTable)
{
    DateTime utc(TicksOf(2024, 3, 5, 12, 0, 0), DateTime::KindUtc);
    DateTime local = LocalOf(utc);
    struct Row
    {
        const char* label;
        DateTime left;
        DateTime right;
        int64_t ticks;
    };
    // The array is not static because its rows depend on utc and local, which are computed at run
    // time.
    const Row rows[] = {
        {"equal values", utc, utc, 0},
        {"one day later", utc.AddDays(1), utc, 864000000000LL},
        {"one day earlier", utc, utc.AddDays(1), -864000000000LL},
        {"UTC minus local of the same instant", utc, local, 0},
        {"local minus UTC of the same instant", local, utc, 0},
        {"local an hour on minus UTC", local.AddMinutes(60), utc, 36000000000LL},
        {"UTC minus local an hour on", utc, local.AddMinutes(60), -36000000000LL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.ticks, row.left.Subtract(row.right).Ticks());
    }
}

TEST(DateTimeTest, NowAndUtcNowNameTheSameInstant)
{
    // The two UtcNow calls bracket Now, so mixed-kind Subtract should give skews at or just above
    // zero. The threshold of -600000000 ticks allows one minute.
    DateTime utcBefore = DateTime::UtcNow();
    DateTime now = DateTime::Now();
    DateTime utcAfter = DateTime::UtcNow();
    EXPECT_EQ(DateTime::KindLocal, now.kind);
    EXPECT_EQ(DateTime::KindUtc, utcBefore.kind);
    // Now drops milliseconds' worth of precision only; allow a minute of slack so a
    // slow machine never fails the test.
    int64_t skewBefore = now.Subtract(utcBefore).Ticks();
    int64_t skewAfter = utcAfter.Subtract(now).Ticks();
    EXPECT_GT(skewBefore, -600000000LL);
    EXPECT_GT(skewAfter, -600000000LL);

    // The raw local ticks differ from UTC by the zone's bias.
    TIME_ZONE_INFORMATION zone;
    DWORD which = GetTimeZoneInformation(&zone);
    ASSERT_NE(TIME_ZONE_ID_INVALID, which) << "GetTimeZoneInformation " << GetLastError();
    // Bias is in minutes, with UTC = local + bias, so local minus UTC is -bias minutes. A Bias of
    // -60 gives +36000000000 ticks. DaylightBias counts only while the zone reports daylight time.
    LONG bias = zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
    int64_t expectedOffset = -static_cast<int64_t>(bias) * DateTime::TicksPerMinute;
    int64_t offset = now.ticks - utcBefore.ticks;
    // The tolerance of 600000000 ticks is one minute, so clock movement between the calls does not
    // matter.
    EXPECT_NEAR(static_cast<double>(expectedOffset), static_cast<double>(offset), 600000000.0);
}

DateTime FixedNow()
{
    // The fixed ticks 111 and 222 are far from any real clock reading, so seeing them proves the
    // replacement was used.
    return DateTime(111, DateTime::KindLocal);
}

DateTime FixedUtcNow()
{
    return DateTime(222, DateTime::KindUtc);
}

TEST(DateTimeTest, ClockCanBeReplacedForTesting)
{
    DateTime::SetClockForTesting(FixedNow, FixedUtcNow);
    DateTime now = DateTime::Now();
    DateTime utcNow = DateTime::UtcNow();
    // The system clock is restored before any check, so no later test sees the fixed clock.
    DateTime::SetClockForTesting(nullptr, nullptr);
    EXPECT_EQ(111, now.ticks);
    EXPECT_EQ(222, utcNow.ticks);
    // The kind comes from the replacement function as it is; Now and UtcNow pass it through.
    EXPECT_EQ(DateTime::KindUtc, utcNow.kind);
    // Restored: the system clock is back (well past 2020).
    EXPECT_GT(DateTime::UtcNow().ticks, TicksOf(2020, 1, 1, 0, 0, 0));
}

}  // namespace
