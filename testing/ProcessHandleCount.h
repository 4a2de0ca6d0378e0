#ifndef TESTING_PROCESSHANDLECOUNT_H
#define TESTING_PROCESSHANDLECOUNT_H

namespace Testing {

// The handles this process holds, for leak checks: compare counts taken before and after
// the work under test.
struct HandleCount
{
    long all = 0;
    long threads = 0;  // handles to thread objects

    // A pool thread that has thrown a C++ exception holds a thread handle and an event of the
    // MinGW runtime until it exits: these follow the pool's size and the machine's load, not
    // the work done. The rest is what a leak would show in.
    long NotHeldForThreads() const { return all - 2 * threads; }
};

// Counts by asking GetHandleInformation about each handle value. Under Wine 8
// GetProcessHandleCount answers 0, and the server crashes on a system handle table query
// (SystemExtendedHandleInformation) made while another process is starting.
HandleCount ProcessHandleCount();

}  // namespace Testing

#endif  // TESTING_PROCESSHANDLECOUNT_H
