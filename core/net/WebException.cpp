#include "core/net/WebException.h"

#include "core/win32/Windows.h"

#include "core/win32/LocalBlock.h"
#include "core/win32/ScopedModule.h"

namespace Core {
namespace Net {

namespace {

// WinINet's codes (12001 and up) have their texts in wininet.dll, the others in the system.
String MessageFor(uint32_t errorCode)
{
    // A process that never called WinINet has not loaded it: its message table is then
    // read from the file alone, without running the library.
    HMODULE wininet = GetModuleHandleW(L"wininet.dll");
    Win32::ScopedModule loaded;
    if (wininet == nullptr) {
        loaded.Reset(LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE));
        wininet = loaded.Get();
    }
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (wininet != nullptr)
        flags |= FORMAT_MESSAGE_FROM_HMODULE;

    Win32::LocalBlock buffer;
    DWORD length = FormatMessageW(flags, wininet, errorCode, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                  reinterpret_cast<wchar_t*>(buffer.Receive()), 0, nullptr);
    String text;
    if (length != 0 && buffer.IsValid())
        text = buffer.As<wchar_t>();
    if (text.Length() == 0)
        text = String::Format("%d", static_cast<int>(errorCode));
    return text;
}

}  // namespace

WebException::WebException(uint32_t errorCode) : InvalidOperationException(MessageFor(errorCode)) {}

WebException::WebException(const String& message) : InvalidOperationException(message) {}

WebException::WebException(const WebException& other) : InvalidOperationException(other) {}

WebException::~WebException() {}

}  // namespace Net
}  // namespace Core
