/*
 * Commits whole pages plus one extra page, fences that extra page PAGE_NOACCESS, and Place copies
 * bytes so they end just before it; the destructor frees the whole region in one call.
 */
#include "testing/GuardPageBuffer.h"

#include "core/win32/Windows.h"

#include <cstring>
#include <new>

namespace Testing {

GuardPageBuffer::GuardPageBuffer(size_t capacity) : base(nullptr), committed(0)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const size_t page = info.dwPageSize;
    // Rounds up to whole pages: with 4096-byte pages, 100 gives 4096 and 4097 gives 8192.
    committed = (capacity + page - 1) / page * page;
    if (committed == 0)
        committed = page;
    // One more page than needed, reserved and committed at once, then the last one fenced.
    base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, committed + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base == nullptr)
        throw std::bad_alloc();
    DWORD oldProtection = 0;
    if (!VirtualProtect(base + committed, page, PAGE_NOACCESS, &oldProtection)) {
        VirtualFree(base, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
}

GuardPageBuffer::~GuardPageBuffer()
{
    VirtualFree(base, 0, MEM_RELEASE);
}

uint8_t* GuardPageBuffer::Place(const void* bytes, size_t count)
{
    if (count > committed)
        return nullptr;
    // With count 5 in one 4096-byte page, start is base + 4091, so the last byte lands at base +
    // 4095, just before the fence.
    uint8_t* start = base + committed - count;
    if (count > 0)
        std::memcpy(start, bytes, count);
    return start;
}

}  // namespace Testing
