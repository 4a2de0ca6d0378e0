/*
 * Looks up the system's message text for a Win32 error code as wide text, converts it to the ANSI
 * code page, and trims trailing blanks for single-line use; each step answers empty when the one
 * before it found nothing.
 */
#include "testing/SystemMessage.h"

#include "core/win32/Windows.h"

namespace Testing {

std::wstring SystemMessageW(uint32_t errorCode)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer's address, so LocalFree must release it; length counts characters
    // without the terminator.
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring result;
    if (length != 0 && text != nullptr)
        result.assign(text, length);
    if (text != nullptr)
        LocalFree(text);
    return result;
}

std::string SystemMessage(uint32_t errorCode)
{
    const std::wstring wide = SystemMessageW(errorCode);
    if (wide.empty())
        return std::string();
    // The first call only measures the byte count needed; the second fills a string of that size.
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), &result[0], size, nullptr,
                            nullptr);
    return result;
}

std::string SystemMessageLine(uint32_t errorCode)
{
    std::string text = SystemMessage(errorCode);
    const size_t end = text.find_last_not_of(" \t\r\n");
    // An all-blank text has no last non-blank character and is erased from 0, leaving an empty
    // string.
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace Testing
