#ifndef TESTING_WININETMESSAGE_H
#define TESTING_WININETMESSAGE_H

#include <cstdint>
#include <string>

namespace Testing {

// The text this system gives for a WinINet error code (wininet.dll's message table, else
// the system's), in the ANSI code page, computed here on its own so that tests compare
// WebException messages with it and never with a literal (Wine's texts differ).
std::string WinInetMessage(uint32_t errorCode);

}  // namespace Testing

#endif  // TESTING_WININETMESSAGE_H
