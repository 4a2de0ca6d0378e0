#ifndef TESTING_TIMERSTATE_H
#define TESTING_TIMERSTATE_H

#include "core/win32/Windows.h"

#include <cstdint>

namespace Testing {

// What a waitable timer holds, asked of the system (NtQueryTimer) so that tests check a
// countdown by its due time rather than by waiting for it.
struct TimerState
{
    int64_t remaining = 0;  // 100-ns units until it fires; 0 or less once due
    bool signalled = false;
};

// False when the system does not answer.
bool QueryTimer(HANDLE timer, TimerState& state);

}  // namespace Testing

#endif  // TESTING_TIMERSTATE_H
