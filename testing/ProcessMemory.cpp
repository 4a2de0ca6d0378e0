/*
 * Measures memory in two ways. CommittedPrivateBytes prefers the PrivateUsage counter and
 * otherwise sums committed private regions found with VirtualQueryEx. HeapBytesInUse walks each of
 * this process's heaps and adds up its allocated blocks.
 */
#include "testing/ProcessMemory.h"

#include <psapi.h>

namespace Testing {

SIZE_T CommittedPrivateBytes(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof(counters)) &&
        counters.PrivateUsage != 0)
        return counters.PrivateUsage;
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* address = nullptr;
         VirtualQueryEx(process, address, &region, sizeof(region)) == sizeof(region);
         address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
        // The top of the address space wraps around.
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize <= address)
            break;
    }
    return total;
}

SIZE_T HeapBytesInUse()
{
    HANDLE heaps[64];
    // At most 64 heaps are read. The count returned can be larger, hence the second bound below.
    const DWORD count = GetProcessHeaps(64, heaps);
    SIZE_T total = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        // A heap that cannot be locked is skipped; the lock keeps its entries still while walking.
        if (!HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(heaps[i], &entry)) {
            // Only busy entries, which are allocated blocks, are counted.
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY)
                total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}

}  // namespace Testing
