/*
 * Stores a signed tick count and gives fractional days by dividing it by TicksPerDay.
 */
#include "core/TimeSpan.h"

namespace Core {

TimeSpan::TimeSpan() : ticks(0) {}

TimeSpan::TimeSpan(int64_t ticks) : ticks(ticks) {}

TimeSpan::~TimeSpan() {}

double TimeSpan::TotalDays() const
{
    return static_cast<double>(ticks) / static_cast<double>(TicksPerDay);
}

}  // namespace Core
