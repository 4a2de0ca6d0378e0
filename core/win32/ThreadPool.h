#ifndef CORE_WIN32_THREADPOOL_H
#define CORE_WIN32_THREADPOOL_H

#include <cstdint>

#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// A private thread pool whose thread count has a maximum, and the callback environment that
// sends I/O completions, timers and work items to it (CreateThreadpoolIo, CreateThreadpoolTimer
// and TrySubmitThreadpoolCallback take Environment()). Past the maximum a callback waits for a
// thread, so a callback must never wait for another callback of the same pool.
class ThreadPool
{
public:
    // Throws Win32Exception when the pool cannot be made.
    explicit ThreadPool(uint32_t maximumThreads);
    // Closes the pool: the system frees it once the callbacks still running have returned.
    // The objects bound to the environment must be closed first.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    PTP_CALLBACK_ENVIRON Environment() { return &environment; }
    uint32_t MaximumThreads() const { return maximumThreads; }

    // Twice the processors, and at least 8: room for every processor while as many callbacks
    // wait on a short lock.
    static uint32_t DefaultMaximum();

private:
    PTP_POOL pool;
    TP_CALLBACK_ENVIRON environment;
    const uint32_t maximumThreads;
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_THREADPOOL_H
