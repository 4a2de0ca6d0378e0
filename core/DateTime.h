#ifndef CORE_DATETIME_H
#define CORE_DATETIME_H

#include <cstdint>

namespace Core {

class String;
class TimeSpan;

// A point in time: a FILETIME count of 100-nanosecond ticks since 1601-01-01 00:00, read
// in the zone that `kind` names (KindLocal or KindUtc). A plain value; nothing throws.
class DateTime
{
public:
    static constexpr int32_t KindLocal = 0;
    static constexpr int32_t KindUtc = 1;
    static constexpr int64_t TicksPerDay = 864000000000LL;
    static constexpr int64_t TicksPerMinute = 600000000LL;

    // Ticks 0, local.
    DateTime();
    DateTime(int64_t ticks, int32_t kind);
    virtual ~DateTime();

    // The local wall-clock time; ticks 0 when the system cannot convert it.
    static DateTime Now();
    static DateTime UtcNow();

    // Midnight of the same day, same kind.
    DateTime Date() const;
    // Whole ticks of days * one day (truncated toward zero) later; negative goes back.
    DateTime AddDays(double days) const;
    DateTime AddMinutes(double minutes) const;

    // True when this is strictly later than other. Values of different kinds are
    // compared in UTC (the local one converted through the machine's time zone).
    bool operator>(const DateTime& other) const;

    // this minus other in ticks; values of different kinds are compared in UTC.
    TimeSpan Subtract(const DateTime& other) const;

    // "yyyy-MM-ddTHH:mm:ss" in the value's own zone, with no zone suffix and without
    // milliseconds; the empty String when the ticks are not a date the system can show.
    String ToString() const;

    // Reads text laid out by format ("s" for "yyyy-MM-ddTHH:mm:ss"): each format
    // character covers one text character, runs of y, M, d, h/H, m and s are fields,
    // every other format character matches any text character. On success result is the
    // time as UTC (whatever zone the text meant); on failure result is untouched.
    // "yy" needs the system's two-digit-year window, which Wine does not have.
    // May print "### ERROR: ..." when the system's month names cannot be read.
    static bool TryParseExact(const char* text, const String& format, DateTime& result);

    // Replaces the clock behind Now and UtcNow; null restores the system clock.
    // Set it before threads that read the time start, and restore it afterwards.
    typedef DateTime (*ClockFunction)();
    static void SetClockForTesting(ClockFunction now, ClockFunction utcNow);

    int64_t ticks;  // FILETIME value in the zone that kind names
    int32_t kind;   // KindLocal or KindUtc
};

}  // namespace Core

#endif  // CORE_DATETIME_H
