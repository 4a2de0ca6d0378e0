/*
 * Reads a waitable timer's remaining time and signalled state through ntdll's NtQueryTimer, looked
 * up once into a function static.
 */
#include "testing/TimerState.h"

namespace Testing {

bool QueryTimer(HANDLE timer, TimerState& state)
{
    struct BasicInformation
    {
        LARGE_INTEGER remainingTime;
        BOOLEAN timerState;
    };
    typedef LONG(WINAPI * QueryTimerCall)(HANDLE, int, void*, ULONG, ULONG*);
    const int TimerBasicInformation = 0;
    static const QueryTimerCall query =
        reinterpret_cast<QueryTimerCall>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryTimer"));
    BasicInformation information = {};
    ULONG length = 0;
    // False on a missing entry point, a null timer or any nonzero status.
    if (query == nullptr || timer == nullptr ||
        query(timer, TimerBasicInformation, &information, sizeof information, &length) != 0)
        return false;
    state.remaining = information.remainingTime.QuadPart;
    state.signalled = information.timerState != 0;
    return true;
}

}  // namespace Testing
