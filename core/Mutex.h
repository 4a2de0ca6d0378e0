#ifndef CORE_MUTEX_H
#define CORE_MUTEX_H

#include "core/Noncopyable.h"
#include "core/win32/Windows.h"

namespace Core {

// The library's in-process lock: a critical section. Recursive: the thread that holds it
// may lock it again and must unlock it as often. No time-out, no try-lock.
// Held as a member or inherited privately by classes that guard their own state;
// prefer MutexLock to calling Lock and Unlock by hand.
class Mutex : private Noncopyable
{
public:
    Mutex();
    // The mutex must not be held by anyone when it is destroyed.
    virtual ~Mutex();

    // Blocks without limit until this thread holds the lock.
    void Lock();
    void Unlock();

private:
    CRITICAL_SECTION section;
};

}  // namespace Core

#endif  // CORE_MUTEX_H
