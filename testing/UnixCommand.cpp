#include "testing/UnixCommand.h"

#include <cstdio>

namespace Testing {

std::string UnixName(const std::string& path)
{
    typedef char*(CDECL * UnixNameFunction)(const WCHAR*);
    const UnixNameFunction unixName = reinterpret_cast<UnixNameFunction>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    if (unixName == nullptr)
        return "";
    const std::wstring wide(path.begin(), path.end());
    char* name = unixName(wide.c_str());
    if (name == nullptr)
        return "";
    const std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

bool RunUnixCommand(const std::string& program, std::string commandLine, DWORD timeoutMs)
{
    // What this process has buffered goes out first: seen under Wine, a program started while
    // output was buffered took this process down with it (exit code 0, the output lost).
    fflush(nullptr);
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    const bool ended = WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return ended;
}

}  // namespace Testing
