#include "core/Mutex.h"

namespace Core {

Mutex::Mutex()
{
    // Cannot fail on Windows Vista and later, so there is nothing to report.
    InitializeCriticalSection(&section);
}

Mutex::~Mutex()
{
    DeleteCriticalSection(&section);
}

void Mutex::Lock()
{
    EnterCriticalSection(&section);
}

void Mutex::Unlock()
{
    LeaveCriticalSection(&section);
}

}  // namespace Core
