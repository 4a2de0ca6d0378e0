/*
 * Turns an error code into text, looking first in wininet.dll's message table and then in the
 * system's. The result is converted to the ANSI code page, and the decimal code is returned when
 * no text is found.
 */
#include "testing/WinInetMessage.h"

#include "core/win32/Windows.h"

namespace Testing {

std::string WinInetMessage(uint32_t errorCode)
{
    // The DLL is loaded only as data, for its message table, so none of its code runs.
    HMODULE wininet = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (wininet != nullptr)
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(flags, wininet, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr) {
        // length excludes the terminator, so the converted string carries no NUL.
        int size =
            WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        result.resize(size > 0 ? size : 0);
        if (size > 0)
            WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(length), &result[0], size, nullptr,
                                nullptr);
    }
    if (text != nullptr)
        LocalFree(text);
    if (wininet != nullptr)
        FreeLibrary(wininet);
    // An unknown code gives its decimal digits; for example, 12345 gives "12345".
    if (result.empty())
        result = std::to_string(errorCode);
    return result;
}

}  // namespace Testing
