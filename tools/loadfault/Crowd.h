#ifndef TOOLS_LOADFAULT_CROWD_H
#define TOOLS_LOADFAULT_CROWD_H

#include "core/win32/Windows.h"

#include <functional>
#include <memory>
#include <vector>

namespace LoadFault {

// Threads running at once, each a body called with its index, waited for with a bound. A
// thread that does not end within the bound hangs: the caller reports it and ends the program,
// since the thread still uses what its body refers to.
class Crowd
{
public:
    typedef std::function<void(int index)> Body;

    Crowd() {}
    // Closes the thread handles; Join must have answered true first.
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Starts count threads running body(0) ... body(count - 1). False when a thread could not
    // be made (those made run on).
    bool Add(int count, const Body& body);
    // Waits for every thread, at most limitMs in all; false when one is still running.
    bool Join(DWORD limitMs);

private:
    struct Start
    {
        std::shared_ptr<Body> body;
        int index;
    };
    static DWORD WINAPI Run(void* start);

    std::vector<HANDLE> threads;  // owned
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_CROWD_H
