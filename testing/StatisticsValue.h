#ifndef TESTING_STATISTICSVALUE_H
#define TESTING_STATISTICSVALUE_H

// Test-only, header-only.

#include <cstdint>
#include <cstring>
#include <string>

#include "testing/Sha1.h"

namespace Testing {

// The 24 bytes of a valid "Statistics" value of the anti-spam service: total and spam
// (little-endian), then the first 16 bytes of SHA-1 over "<total>/<spam>" printed signed.
inline std::string StatisticsValue(uint32_t total, uint32_t spam)
{
    std::string value(8, '\0');
    std::memcpy(&value[0], &total, 4);
    std::memcpy(&value[4], &spam, 4);
    return value + Sha1(std::to_string(static_cast<int32_t>(total)) + "/" +
                        std::to_string(static_cast<int32_t>(spam)))
                       .substr(0, 16);
}

}  // namespace Testing

#endif  // TESTING_STATISTICSVALUE_H
