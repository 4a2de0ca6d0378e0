#ifndef TESTING_SYSTEMMESSAGE_H
#define TESTING_SYSTEMMESSAGE_H

#include <cstdint>
#include <string>

namespace Testing {

// The system's text for a Win32 error code (FormatMessageW from the system table, the
// default language, the system's line break kept), computed here on its own so that tests
// compare a service's answer with it and never with a literal (Wine's texts differ). Empty
// when the system has none.
std::wstring SystemMessageW(uint32_t errorCode);
// The same in the ANSI code page.
std::string SystemMessage(uint32_t errorCode);
// The ANSI text without its trailing line break and blanks, as the services' log lines carry
// it.
std::string SystemMessageLine(uint32_t errorCode);

}  // namespace Testing

#endif  // TESTING_SYSTEMMESSAGE_H
