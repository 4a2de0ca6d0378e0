#ifndef CORE_WIN32_REGISTRYKEY_H
#define CORE_WIN32_REGISTRYKEY_H

#include <cstdint>

#include "core/win32/Windows.h"

namespace Core {

template <typename T> class Array;
template <typename T> class Collection;
class String;

namespace Win32 {

// One open registry key (ANSI registry functions). Values are read as text: REG_SZ and
// REG_EXPAND_SZ as stored (not expanded), REG_DWORD as signed and REG_QWORD as unsigned
// decimal, REG_MULTI_SZ joined with "\r\n". Nothing throws: failures answer false or
// null, and outputs are written only on success. One thread at a time.
class RegistryKey
{
public:
    // Takes ownership of handle: the destructor closes it.
    explicit RegistryKey(HKEY handle);
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    virtual ~RegistryKey();

    // The value as text (see above); false for a missing value or another type.
    // Stored strings need not end in NUL: the text stops at the first NUL or the data's end.
    bool GetValue(const String& name, String& value) const;
    // The items of a REG_MULTI_SZ value; false for a missing value or another type. Data
    // shorter than 2 bytes leaves values untouched (and answers true); a value holding
    // only the terminating empty text gives one empty item.
    bool GetValue(const String& name, Array<String>& values) const;
    // Raw data of any type into the caller's buffer: size is the buffer's size on entry
    // and the bytes stored on return; type (when not null) receives the REG_* type.
    // False, buffer and size untouched, when the value is missing or does not fit.
    bool GetValue(const String& name, void* buffer, uint32_t& size, uint32_t* type = nullptr) const;

    // Appends the names of the key's values to names; a name that cannot be read is skipped.
    bool GetValueNames(Collection<String>& names) const;
    // names := the names of the key's values, in enumeration order (earlier content replaced).
    bool GetValueNames(Array<String>& names) const;

    // Opens or creates the subkey for reading and writing; a new key the caller owns, or null.
    RegistryKey* CreateSubKey(const String& name) const;
    // Opens an existing subkey for reading; a new key the caller owns, or null.
    RegistryKey* OpenSubKey(const char* subKey) const;

    // Writes a REG_DWORD.
    bool SetValue(const String& name, uint32_t value);
    // Writes a REG_SZ of exactly count bytes of text: no terminating NUL is added.
    bool SetStringValue(const String& name, const char* text, uint32_t count);
    // Writes count bytes as a value of the given REG_* type (REG_BINARY records).
    bool SetRawValue(const String& name, uint32_t type, const void* data, uint32_t count);

    // The open key; still owned by this object.
    HKEY Handle() const { return handle; }

private:
    HKEY handle;  // owned; null after closing
};

}  // namespace Win32
}  // namespace Core

#endif  // CORE_WIN32_REGISTRYKEY_H
