#ifndef TESTING_UNIXCOMMAND_H
#define TESTING_UNIXCOMMAND_H

#include <string>

#include "core/win32/Windows.h"

namespace Testing {

// The Unix name of a Windows path under Wine; empty elsewhere (or when it has none).
std::string UnixName(const std::string& path);

// Runs a Unix program under Wine (program as a Windows path, "Z:\bin\ln"), as someone outside
// the prefix would act on its files, and waits up to timeoutMs for it to end. commandLine
// holds the program's name first. False when it cannot be started or did not end in time.
bool RunUnixCommand(const std::string& program, std::string commandLine, DWORD timeoutMs);

}  // namespace Testing

#endif  // TESTING_UNIXCOMMAND_H
