#ifndef TESTING_SYSTEMMESSAGE_H
#define TESTING_SYSTEMMESSAGE_H

#include <cstdint>
#include <string>

namespace Testing {

// The system's text for an error code (FormatMessage, the system's table), in the ANSI code
// page, without its trailing line break and blanks; the decimal code when there is none.
// Tests compare the texts the services log with it, never with a literal (Wine's differ).
std::string SystemMessage(uint32_t errorCode);

}  // namespace Testing

#endif  // TESTING_SYSTEMMESSAGE_H
