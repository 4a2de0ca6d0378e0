#include "core/win32/ThreadPool.h"

#include "core/Win32Exception.h"

namespace Core {
namespace Win32 {

ThreadPool::ThreadPool(uint32_t maximumThreads)
    : pool(CreateThreadpool(nullptr)), maximumThreads(maximumThreads)
{
    if (pool == nullptr)
        throw Win32Exception(GetLastError());
    SetThreadpoolThreadMaximum(pool, maximumThreads);
    // One thread stays, so a burst after a quiet spell does not wait for a thread to start.
    if (!SetThreadpoolThreadMinimum(pool, 1)) {
        const DWORD error = GetLastError();
        CloseThreadpool(pool);
        throw Win32Exception(error);
    }
    InitializeThreadpoolEnvironment(&environment);
    SetThreadpoolCallbackPool(&environment, pool);
}

ThreadPool::~ThreadPool()
{
    DestroyThreadpoolEnvironment(&environment);
    CloseThreadpool(pool);
}

uint32_t ThreadPool::DefaultMaximum()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uint32_t twice = 2 * info.dwNumberOfProcessors;
    return twice < 8 ? 8 : twice;
}

}  // namespace Win32
}  // namespace Core
