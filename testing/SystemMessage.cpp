#include "testing/SystemMessage.h"

#include "core/win32/Windows.h"

namespace Testing {

std::string SystemMessage(uint32_t errorCode)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, errorCode, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result;
    if (length != 0 && text != nullptr)
        result.assign(text, length);
    if (text != nullptr)
        LocalFree(text);
    const size_t end = result.find_last_not_of(" \t\r\n");
    result.erase(end == std::string::npos ? 0 : end + 1);
    if (result.empty())
        result = std::to_string(errorCode);
    return result;
}

}  // namespace Testing
