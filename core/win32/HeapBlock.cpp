/*
 * Owns heap blocks that each remember the heap they came from, so the block is freed there with
 * HeapFree; Allocate gives zero-filled blocks, or an empty one when HeapAlloc fails.
 */
#include "core/win32/HeapBlock.h"

namespace Core {
namespace Win32 {

namespace {

HeapBlockTraits TraitsFor(HANDLE heap)
{
    HeapBlockTraits traits;
    // A null heap keeps the member's default, GetProcessHeap().
    if (heap != nullptr)
        traits.heap = heap;
    return traits;
}

}  // namespace

void HeapBlockTraits::Close(void* block) const
{
    HeapFree(heap, 0, block);
}

HeapBlock::HeapBlock(void* block, HANDLE heap) : UniqueOwner(block, TraitsFor(heap)) {}

HeapBlock HeapBlock::Allocate(size_t size, HANDLE heap)
{
    const HeapBlockTraits traits = TraitsFor(heap);
    // The same resolved heap goes into the owner, so allocation and HeapFree use one heap.
    return HeapBlock(HeapAlloc(traits.heap, HEAP_ZERO_MEMORY, size), traits.heap);
}

}  // namespace Win32
}  // namespace Core
