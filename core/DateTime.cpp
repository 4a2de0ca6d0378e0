/*
 * Implements DateTime as a 64-bit tick count, which is converted to and from FILETIME, plus a kind
 * that marks it local or UTC. Win32 time functions do the clock reads, local-to-UTC conversion,
 * comparison, formatting and parsing. Now and UtcNow first check atomic clock overrides installed
 * by SetClockForTesting. Values of different kinds are converted to UTC before they are compared
 * or subtracted, while values of the same kind use their raw ticks. TryParseExact splits the
 * pattern into runs of one letter, reads numbers or English month names at the same offsets in the
 * text, and builds a UTC value through SYSTEMTIME.
 */
#include "core/DateTime.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/String.h"
#include "core/TimeSpan.h"

namespace Core {

namespace {

// A null override means the system clock is read. The pointers are atomic so a store in
// SetClockForTesting and a load in Now do not race.
std::atomic<DateTime::ClockFunction> s_nowOverride(nullptr);
std::atomic<DateTime::ClockFunction> s_utcNowOverride(nullptr);

FILETIME ToFileTime(int64_t ticks)
{
    FILETIME fileTime;
    // Splits the ticks into low and high 32-bit halves, and FromFileTime joins them back.
    fileTime.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
    fileTime.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return fileTime;
}

int64_t FromFileTime(const FILETIME& fileTime)
{
    return static_cast<int64_t>((static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) |
                                fileTime.dwLowDateTime);
}

// The value as UTC ticks; a local value the system cannot convert stays as it is.
int64_t UtcTicks(const DateTime& value)
{
    if (value.kind == DateTime::KindUtc)
        return value.ticks;
    FILETIME local = ToFileTime(value.ticks);
    FILETIME utc;
    // If the conversion fails, the unconverted local ticks are used as if they were UTC.
    if (!LocalFileTimeToFileTime(&local, &utc))
        return value.ticks;
    return FromFileTime(utc);
}

// strtol over exactly the token's characters. The extremes are what strtol answers on
// overflow, so they count as failures; values that do not fit a SYSTEMTIME field would
// wrap when narrowed to WORD, so they fail too.
bool ParseNumber(const char* token, int length, int& value)
{
    char copy[64];
    // The token is copied and terminated because strtol reads until it finds a character that is
    // not a digit. With the pattern "HHmm" and the text "1230", reading in place would take 1230
    // as the hour. Tokens of 64 characters or more are refused.
    if (length <= 0 || length >= static_cast<int>(sizeof copy))
        return false;
    std::memcpy(copy, token, length);
    copy[length] = '\0';
    char* end = nullptr;
    long number = std::strtol(copy, &end, 10);
    if (end != copy + length)
        return false;
    if (number == LONG_MIN || number == LONG_MAX)
        return false;
    // Negative values and values above 0xFFFF fail here, before they reach the WORD fields.
    if (number < 0 || number > 0xFFFF)
        return false;
    value = static_cast<int>(number);
    return true;
}

// Month i + 1 whose English name (abbreviated or full) equals the token ignoring case.
bool ParseMonthName(const char* token, int length, bool abbreviated, int& month)
{
    const LCTYPE base = abbreviated ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1;
    for (int i = 0; i < 12; ++i) {
        char name[80];
        // base + i selects month name i + 1, which relies on the month-name constants being
        // numbered one after another. A failed lookup prints the error and makes the parse fail.
        if (GetLocaleInfoA(1033, base + i, name, sizeof name) == 0) {
            const DWORD error = GetLastError();
            printf("### ERROR: %d (%d %d)\r\n", static_cast<int>(error), static_cast<int>(base), i);
            return false;
        }
        // The lengths are compared first, so a token "Ma" cannot match the start of a longer name.
        if (static_cast<int>(std::strlen(name)) == length && _strnicmp(name, token, length) == 0) {
            month = i + 1;
            return true;
        }
    }
    return false;
}

// The year in the system's two-digit window (max - 99 .. max) ending in the two digits.
// When the window cannot be read the two digits stay the year, which no date accepts.
int TwoDigitYear(int twoDigits)
{
    DWORD max = 0;
    int answer =
        GetCalendarInfoW(1033, CAL_GREGORIAN_US,
                         CAL_ITWODIGITYEARMAX | CAL_RETURN_NUMBER | CAL_NOUSEROVERRIDE, nullptr, 0, &max);
    if (answer != 2 || twoDigits < 0 || twoDigits > 99)
        return twoDigits;
    const int first = static_cast<int>(max) - 99;
    // For example, a window ending at 2049 starts at 1950. The digits 30 give 1950 + ((-1920 %
    // 100) + 100) % 100 = 1950 + 80 = 2030, and 75 gives 1950 + 25 = 1975.
    return first + ((twoDigits - first) % 100 + 100) % 100;
}

}  // namespace

DateTime::DateTime() : ticks(0), kind(KindLocal) {}

DateTime::DateTime(int64_t ticks, int32_t kind) : ticks(ticks), kind(kind) {}

DateTime::~DateTime() {}

DateTime DateTime::Now()
{
    if (ClockFunction now = s_nowOverride.load())
        return now();
    SYSTEMTIME local;
    GetLocalTime(&local);
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&local, &fileTime))
        return DateTime(0, KindLocal);
    return DateTime(FromFileTime(fileTime), KindLocal);
}

DateTime DateTime::UtcNow()
{
    if (ClockFunction utcNow = s_utcNowOverride.load())
        return utcNow();
    FILETIME fileTime;
    GetSystemTimeAsFileTime(&fileTime);
    return DateTime(FromFileTime(fileTime), KindUtc);
}

void DateTime::SetClockForTesting(ClockFunction now, ClockFunction utcNow)
{
    s_nowOverride.store(now);
    s_utcNowOverride.store(utcNow);
}

DateTime DateTime::Date() const
{
    // Removes the part of the day, leaving the ticks at the start of that day.
    return DateTime(ticks - ticks % TicksPerDay, kind);
}

DateTime DateTime::AddDays(double days) const
{
    // The day count is scaled in double and then truncated toward zero.
    return DateTime(ticks + static_cast<int64_t>(static_cast<double>(TicksPerDay) * days), kind);
}

DateTime DateTime::AddMinutes(double minutes) const
{
    return DateTime(ticks + static_cast<int64_t>(static_cast<double>(TicksPerMinute) * minutes), kind);
}

bool DateTime::operator>(const DateTime& other) const
{
    int64_t mine = ticks;
    int64_t theirs = other.ticks;
    if (kind != other.kind) {
        mine = UtcTicks(*this);
        theirs = UtcTicks(other);
    }
    FILETIME mineTime = ToFileTime(mine);
    FILETIME theirTime = ToFileTime(theirs);
    // CompareFileTime returns -1 when its first argument is earlier, so this value is later only
    // when the other one is earlier.
    return CompareFileTime(&theirTime, &mineTime) == -1;
}

TimeSpan DateTime::Subtract(const DateTime& other) const
{
    // Values of the same kind are subtracted directly, with no conversion through the system.
    if (kind == other.kind)
        return TimeSpan(ticks - other.ticks);
    return TimeSpan(UtcTicks(*this) - UtcTicks(other));
}

String DateTime::ToString() const
{
    FILETIME fileTime = ToFileTime(ticks);
    SYSTEMTIME time;
    // Ticks that FILETIME cannot turn into a date give the empty String.
    if (!FileTimeToSystemTime(&fileTime, &time))
        return String();
    // Formatted to size: FILETIME reaches year 30828, one digit more than "%04d" shows.
    return String::Format("%04d-%02d-%02dT%02d:%02d:%02d", time.wYear, time.wMonth, time.wDay, time.wHour,
                          time.wMinute, time.wSecond);
}

bool DateTime::TryParseExact(const char* text, const String& format, DateTime& result)
{
    if (text == nullptr)
        return false;
    // The format "s" stands for this fixed pattern; any other format is used as its own pattern
    // text.
    const char* pattern = format.Equals("s") ? "yyyy-MM-ddTHH:mm:ss" : format.data;
    if (pattern == nullptr)
        pattern = "";
    const int patternLength = static_cast<int>(std::strlen(pattern));
    // Text shorter than the pattern fails. Characters beyond the pattern's length are never read.
    if (static_cast<int>(std::strlen(text)) < patternLength)
        return false;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int start = 0;
    // Each run of one repeated pattern character is one field, read at the same offset and with
    // the same length in the text: "yyyy" reads the first 4 characters.
    while (start < patternLength) {
        const char c = pattern[start];
        int end = start + 1;
        while (end < patternLength && pattern[end] == c)
            ++end;
        const int length = end - start;
        const char* token = text + start;
        bool ok = true;
        switch (c) {
        case 'y':
            ok = ParseNumber(token, length, year);
            if (ok && length == 2)
                year = TwoDigitYear(year);
            break;
        case 'M':
            if (length <= 2)
                ok = ParseNumber(token, length, month);
            else
                ok = ParseMonthName(token, length, length == 3, month);
            break;
        case 'd':
            ok = length <= 3 && ParseNumber(token, length, day);
            break;
        case 'h':
        case 'H':
            // 'h' and 'H' are read the same way, and no AM/PM marker is applied.
            ok = ParseNumber(token, length, hour);
            break;
        case 'm':
            ok = ParseNumber(token, length, minute);
            break;
        case 's':
            ok = ParseNumber(token, length, second);
            break;
        default:
            // Separators are not compared: they match any character.
            break;
        }
        if (!ok)
            return false;
        start = end;
    }

    // Fields absent from the pattern stay 0. A month or day of 0 makes SystemTimeToFileTime fail,
    // so such patterns never succeed.
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&time, &fileTime))
        return false;
    result.ticks = FromFileTime(fileTime);
    // The result is always marked UTC, whatever zone the text was written in.
    result.kind = KindUtc;
    return true;
}

}  // namespace Core
