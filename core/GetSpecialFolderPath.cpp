#include "core/GetSpecialFolderPath.h"

#include "core/win32/Windows.h"

#include <shlobj.h>

#include "core/ArgumentException.h"

namespace Core {

String GetSpecialFolderPath(int32_t folder)
{
    char path[MAX_PATH] = {};
    HRESULT result = SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path);
    if (SUCCEEDED(result))
        return String(path);
    // Formatted to size: "-2147483648" does not fit a fixed 32-byte message buffer.
    throw new ArgumentException(String::Format("Illegal enum value: %d.", static_cast<int>(folder)));
}

}  // namespace Core
