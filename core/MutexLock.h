#ifndef CORE_MUTEXLOCK_H
#define CORE_MUTEXLOCK_H

#include "core/Mutex.h"

namespace Core {

// Holds a Mutex for the scope of a local variable, released on every way out,
// an exception passing through included.
class MutexLock
{
public:
    explicit MutexLock(Mutex& m) : mutex(&m) { mutex->Lock(); }
    ~MutexLock() { mutex->Unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* mutex;  // not owned: outlives the guard
};

}  // namespace Core

#endif  // CORE_MUTEXLOCK_H
