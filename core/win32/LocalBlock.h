#ifndef CORE_WIN32_LOCALBLOCK_H
#define CORE_WIN32_LOCALBLOCK_H

#include "core/win32/UniqueOwner.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Win32 {

// A block the system allocated with LocalAlloc for the caller (FormatMessageW with
// FORMAT_MESSAGE_ALLOCATE_BUFFER, ConvertSidToStringSidW, ...): LocalFree. Null is empty.
struct LocalBlockTraits
{
    typedef void* Type;
    static void* Empty() { return nullptr; }
    static bool IsValid(void* block) { return block != nullptr; }
    void Close(void* block) const;
};

class LocalBlock : public UniqueOwner<LocalBlockTraits>
{
public:
    using UniqueOwner::UniqueOwner;

    template <typename T> T* As() const { return static_cast<T*>(Get()); }
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_LOCALBLOCK_H
