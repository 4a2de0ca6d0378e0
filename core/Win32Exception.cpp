#include "core/Win32Exception.h"

#include "core/win32/Windows.h"

#include "core/win32/LocalBlock.h"

namespace Core {

Win32Exception::Win32Exception(uint32_t errorCode) : errorCode(errorCode) {}

Win32Exception::Win32Exception(const String& message) : Exception(message), errorCode(0) {}

Win32Exception::Win32Exception(uint32_t errorCode, const String& message)
    : Exception(message), errorCode(errorCode)
{
}

Win32Exception::Win32Exception(const Win32Exception& other) : Exception(other), errorCode(other.errorCode) {}

Win32Exception& Win32Exception::operator=(const Win32Exception& other)
{
    if (this != &other) {
        Exception::operator=(other);
        errorCode = other.errorCode;
    }
    return *this;
}

Win32Exception::~Win32Exception() {}

const String& Win32Exception::Message() const
{
    if (message.Length() > 0)
        return message;

    Win32::LocalBlock text;
    // With ALLOCATE_BUFFER the buffer argument receives the address of a LocalAlloc block.
    // IGNORE_INSERTS: we have no arguments, and texts such as 193's carry a %1 that would
    // otherwise be read from the null argument list.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorCode, 0, reinterpret_cast<wchar_t*>(text.Receive()), 0, nullptr);
    if (length != 0 && text.IsValid())
        message = text.As<wchar_t>();  // to the ANSI code page, the system's line break kept
    return message;
}

uint32_t Win32Exception::ErrorCode() const
{
    return errorCode;
}

}  // namespace Core
