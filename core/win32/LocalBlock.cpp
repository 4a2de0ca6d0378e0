#include "core/win32/LocalBlock.h"

namespace Core {
namespace Win32 {

void LocalBlockTraits::Close(void* block) const
{
    LocalFree(block);
}

}  // namespace Win32
}  // namespace Core
