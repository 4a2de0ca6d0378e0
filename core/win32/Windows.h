#ifndef CORE_WIN32_WINDOWS_H
#define CORE_WIN32_WINDOWS_H

// The one way windows.h comes into the project.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// windows.h renames identifiers spelled like its A/W macros, our methods included.
#undef GetTempPath
#undef GetTempFileName
#undef CreateFile
#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef GetCurrentDirectory
#undef GetObject
#undef SendMessage
#undef PostMessage
#undef GetMessage
#undef ReportEvent
#undef LoadString
#undef FindResource
#undef CreateDirectory
#undef RemoveDirectory
#undef GetFileAttributes
#undef GetModuleFileName
#undef FormatMessage
#undef GetUserName
#undef GetComputerName
#undef RegisterEventSource
#undef CreateEvent
#undef OpenEvent
#undef CreateMutex
#undef Yield

#endif  // CORE_WIN32_WINDOWS_H
