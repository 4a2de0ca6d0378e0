#ifndef TESTING_PROCESSMEMORY_H
#define TESTING_PROCESSMEMORY_H

#include "core/win32/Windows.h"

namespace Testing {

// The committed private memory of a process (this one, or another opened with
// PROCESS_QUERY_INFORMATION): the system's own counter when it keeps one, else the committed
// private regions of its address space, summed. Wine keeps no such counter (PrivateUsage is
// 0), so there the sum is the figure: heaps, thread stacks and private mappings alike. 0 when
// the process cannot be queried.
SIZE_T CommittedPrivateBytes(HANDLE process);

// Bytes in use on all of this process's heaps (the C runtime's included): what the program
// itself holds. Only for this process: heaps cannot be walked from outside.
SIZE_T HeapBytesInUse();

}  // namespace Testing

#endif  // TESTING_PROCESSMEMORY_H
