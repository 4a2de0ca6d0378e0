#ifndef CORE_GETSPECIALFOLDERPATH_H
#define CORE_GETSPECIALFOLDERPATH_H

#include <cstdint>

#include "core/String.h"

namespace Core {

// The path of a system folder named by its CSIDL number (CSIDL_PROGRAM_FILES 38,
// CSIDL_COMMON_APPDATA 35), without a trailing backslash.
// Throws `new Core::ArgumentException("Illegal enum value: <folder>.")` BY POINTER when
// the system has no such folder: catch `Core::ArgumentException*` or `Core::Exception*`
// and delete it.
String GetSpecialFolderPath(int32_t folder);

}  // namespace Core

#endif  // CORE_GETSPECIALFOLDERPATH_H
