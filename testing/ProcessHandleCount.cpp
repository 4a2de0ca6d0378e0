/*
 * Counts this process's handles by probing each handle value, in steps of 4, with
 * GetHandleInformation. For each valid handle, it asks NtQueryObject, found in ntdll at run time,
 * for the object's type name and counts those named "Thread". The scan stops after 4096
 * consecutive values that are not handles.
 */
#include "testing/ProcessHandleCount.h"

#include "core/win32/Windows.h"

#include <winternl.h>

#include <string>

namespace Testing {

HandleCount ProcessHandleCount()
{
    typedef LONG(WINAPI * QueryObject)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    const ULONG ObjectTypeInformation = 2;
    QueryObject query =
        reinterpret_cast<QueryObject>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject"));
    // Freed values are reused lowest first, so a long run of non-handles ends the table.
    const ULONG_PTR MaxHandleGap = 4096;
    HandleCount count;
    ULONG_PTR gap = 0;
    // Handle values are multiples of 4, starting at 4.
    for (ULONG_PTR value = 4; gap < MaxHandleGap; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        // A value that is not a handle only lengthens the gap; 4096 in a row end the scan.
        if (!GetHandleInformation(handle, &flags)) {
            ++gap;
            continue;
        }
        gap = 0;
        ++count.all;
        // The answer starts with the type's name.
        alignas(8) unsigned char type[512];
        ULONG length = 0;
        // Without NtQueryObject, handles are still counted but threads stay 0.
        if (query != nullptr && query(handle, ObjectTypeInformation, type, sizeof(type), &length) == 0) {
            const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(type);
            // Length is in bytes, so it is halved to get characters.
            if (std::wstring(name->Buffer, name->Length / sizeof(wchar_t)) == L"Thread")
                ++count.threads;
        }
    }
    return count;
}

}  // namespace Testing
