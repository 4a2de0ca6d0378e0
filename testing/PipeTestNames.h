#ifndef TESTING_PIPETESTNAMES_H
#define TESTING_PIPETESTNAMES_H

#include <string>

#include "core/win32/Windows.h"

namespace Testing {

// "\\.\pipe\<prefix>-<pid>-<test name>": no two tests, and no running service, share a pipe.
std::wstring PipeNameForTest(const wchar_t* prefix);

// What opening the pipe as a client answers now: ERROR_SUCCESS when an instance took the
// client (closed again at once), else the error (ERROR_FILE_NOT_FOUND: no instance is left).
DWORD PipeOpenError(const std::wstring& name);

}  // namespace Testing

#endif  // TESTING_PIPETESTNAMES_H
