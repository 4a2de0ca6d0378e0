#ifndef TESTING_PROCESSHANDLECOUNT_H
#define TESTING_PROCESSHANDLECOUNT_H

namespace Testing {

// The number of handles this process holds, counted from the system's handle table
// (GetProcessHandleCount answers 0 under Wine). -1 when the table cannot be read.
// For leak checks: compare counts taken before and after the work under test.
long ProcessHandleCount();

}  // namespace Testing

#endif  // TESTING_PROCESSHANDLECOUNT_H
