#ifndef CORE_WIN32_HEAPBLOCK_H
#define CORE_WIN32_HEAPBLOCK_H

#include <cstddef>

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// A block of a heap (HeapFree on that heap; the process heap unless told otherwise).
// Null is empty.
struct HeapBlockTraits
{
    typedef void* Type;
    static void* Empty() { return nullptr; }
    static bool IsValid(void* block) { return block != nullptr; }
    void Close(void* block) const;

    HANDLE heap = GetProcessHeap();
};

class HeapBlock : public UniqueOwner<HeapBlockTraits>
{
public:
    HeapBlock() = default;
    // Takes a block of heap (null: the process heap).
    explicit HeapBlock(void* block, HANDLE heap = nullptr);

    // A new zero-filled block of size bytes; empty when the heap refuses.
    static HeapBlock Allocate(size_t size, HANDLE heap = nullptr);

    template <typename T> T* As() const { return static_cast<T*>(Get()); }
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_HEAPBLOCK_H
