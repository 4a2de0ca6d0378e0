#ifndef CORE_TIMESPAN_H
#define CORE_TIMESPAN_H

#include <cstdint>

namespace Core {

// A length of time in 100-nanosecond ticks, negative when it runs backwards; made by
// DateTime::Subtract. A plain value.
class TimeSpan
{
public:
    static constexpr int64_t TicksPerDay = 864000000000LL;

    TimeSpan();
    explicit TimeSpan(int64_t ticks);
    virtual ~TimeSpan();

    int64_t Ticks() const { return ticks; }
    // ticks / 864000000000.0: what the once-a-day checks compare with 1.
    double TotalDays() const;

    int64_t ticks;
};

}  // namespace Core

#endif  // CORE_TIMESPAN_H
