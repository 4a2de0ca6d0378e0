#ifndef TESTING_SERVICESTATE_H
#define TESTING_SERVICESTATE_H

#include "core/win32/Windows.h"

namespace Testing {

// Polls the service's status until it shows state, for at most limitMs (the service manager
// reports a state change some time after the command that caused it). False, with a test
// failure saying what it showed instead, when the state does not come; status holds the last
// status read.
bool WaitForServiceState(SC_HANDLE service, DWORD state, SERVICE_STATUS& status, DWORD limitMs = 30000);
// The same without a test around it (tools): false when the state did not come within
// limitMs or the status could not be read (status.dwCurrentState is then 0).
bool PollServiceState(SC_HANDLE service, DWORD state, SERVICE_STATUS& status, DWORD limitMs);

}  // namespace Testing

#endif  // TESTING_SERVICESTATE_H
