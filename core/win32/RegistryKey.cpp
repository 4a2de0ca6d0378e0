#include "core/win32/RegistryKey.h"

#include <cstring>

#include "core/Array.h"
#include "core/Collection.h"
#include "core/Convert.h"
#include "core/String.h"
#include "core/win32/HeapBlock.h"

namespace Core {
namespace Win32 {

namespace {

// Access for keys that are read and written: KEY_READ | KEY_WRITE.
const REGSAM ReadWriteAccess = 0x2001F;

// A null name addresses the key's default value, as an empty String does.
const char* NameOf(const String& name)
{
    return name.data;
}

// Length of the text at data + start: up to its NUL or the end of the data, never past it.
DWORD TextLength(const uint8_t* data, DWORD start, DWORD size)
{
    DWORD end = start;
    while (end < size && data[end] != 0)
        ++end;
    return end - start;
}

}  // namespace

RegistryKey::RegistryKey(HKEY handle) : handle(handle) {}

RegistryKey::~RegistryKey()
{
    if (handle != nullptr)
        RegCloseKey(handle);
    handle = nullptr;
}

bool RegistryKey::GetValue(const String& name, String& value) const
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(handle, NameOf(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;

    if (type == REG_MULTI_SZ) {
        Array<String> items;
        if (!GetValue(name, items))
            return false;
        String::Join("\r\n", items, value);
        return true;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_DWORD && type != REG_QWORD)
        return false;

    // At least 8 zeroed bytes: a DWORD or QWORD stored with fewer bytes reads zero-extended
    // instead of past the block.
    const DWORD allocated = size < 8 ? 8 : size;
    const HeapBlock block = HeapBlock::Allocate(allocated);
    uint8_t* const data = block.As<uint8_t>();
    if (data == nullptr)
        return false;
    DWORD stored = allocated;
    if (RegQueryValueExA(handle, NameOf(name), nullptr, &type, data, &stored) != ERROR_SUCCESS)
        return false;
    if (stored > allocated)
        stored = allocated;

    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // Writers may store the text without its NUL: the data's size bounds the text.
        value = String(0, static_cast<int>(TextLength(data, 0, stored)), reinterpret_cast<const char*>(data));
        return true;
    case REG_DWORD: {
        int32_t number;
        std::memcpy(&number, data, sizeof number);
        value = Convert::ToString(number);
        return true;
    }
    case REG_QWORD: {
        uint64_t number;
        std::memcpy(&number, data, sizeof number);
        value = Convert::ToString(number);
        return true;
    }
    default:
        // The value changed type between the two queries.
        return false;
    }
}

bool RegistryKey::GetValue(const String& name, Array<String>& values) const
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(handle, NameOf(name), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_MULTI_SZ)
        return false;

    const HeapBlock block = HeapBlock::Allocate(size == 0 ? 1 : size);
    uint8_t* const data = block.As<uint8_t>();
    if (data == nullptr)
        return false;
    DWORD stored = size;
    if (RegQueryValueExA(handle, NameOf(name), nullptr, &type, data, &stored) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ || stored < 2)
        return true;
    if (stored > size)
        stored = size;

    // Items run up to the first empty text or the end of the data; nothing is assumed
    // about terminators the writer may have left out.
    int count = 0;
    DWORD position = 0;
    while (position < stored) {
        DWORD length = TextLength(data, position, stored);
        if (length == 0)
            break;
        ++count;
        position += length + 1;
    }
    // Nothing but the terminating empty text: one empty item.
    const bool onlyEmpty = count == 0;
    if (!values.Resize(onlyEmpty ? 1 : count))
        return true;
    if (onlyEmpty) {
        values.items[0] = String();
        return true;
    }
    position = 0;
    for (int i = 0; i < count; ++i) {
        DWORD length = TextLength(data, position, stored);
        values.items[i] = String(0, static_cast<int>(length), reinterpret_cast<const char*>(data + position));
        position += length + 1;
    }
    return true;
}

bool RegistryKey::GetValue(const String& name, void* buffer, uint32_t& size, uint32_t* type) const
{
    DWORD valueType = 0;
    DWORD stored = size;
    if (RegQueryValueExA(handle, NameOf(name), nullptr, &valueType, static_cast<BYTE*>(buffer), &stored) !=
        ERROR_SUCCESS)
        return false;
    size = stored;
    if (type != nullptr)
        *type = valueType;
    return true;
}

namespace {

// Enumerates the value names of key into add(name); false when the key cannot be queried.
template <typename Add> bool EnumerateValueNames(HKEY key, Add add)
{
    DWORD valueCount = 0;
    DWORD longest = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &valueCount, &longest,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    // The longest name is counted in UTF-16 units; in a multi-byte ANSI code page a name
    // takes up to 4 bytes per unit, and a name cut short would be skipped.
    const DWORD bufferSize = (longest + 1) * 4;
    const HeapBlock block = HeapBlock::Allocate(bufferSize);
    uint8_t* const data = block.As<uint8_t>();
    if (data == nullptr)
        return false;
    for (DWORD index = 0; index < valueCount; ++index) {
        DWORD length = bufferSize;
        char* name = reinterpret_cast<char*>(data);
        if (RegEnumValueA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            add(String(0, static_cast<int>(length), name));
    }
    return true;
}

}  // namespace

bool RegistryKey::GetValueNames(Collection<String>& names) const
{
    return EnumerateValueNames(handle, [&names](const String& name) { names.Add(name); });
}

bool RegistryKey::GetValueNames(Array<String>& names) const
{
    Collection<String> found;
    if (!EnumerateValueNames(handle, [&found](const String& name) { found.Add(name); }))
        return false;
    names.Resize(found.Count());
    int index = 0;
    for (Collection<String>::Node* node = found.head; node != nullptr; node = node->next)
        names.items[index++] = node->value;
    return true;
}

RegistryKey* RegistryKey::CreateSubKey(const String& name) const
{
    HKEY subKey = nullptr;
    if (RegCreateKeyExA(handle, name.CStr(), 0, nullptr, REG_OPTION_NON_VOLATILE, ReadWriteAccess, nullptr,
                        &subKey, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return new RegistryKey(subKey);
}

RegistryKey* RegistryKey::OpenSubKey(const char* subKey) const
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(handle, subKey, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return nullptr;
    return new RegistryKey(opened);
}

bool RegistryKey::SetValue(const String& name, uint32_t value)
{
    return RegSetValueExA(handle, NameOf(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool RegistryKey::SetStringValue(const String& name, const char* text, uint32_t count)
{
    if (text == nullptr && count > 0)
        return false;
    return SetRawValue(name, REG_SZ, text, count);
}

bool RegistryKey::SetRawValue(const String& name, uint32_t type, const void* data, uint32_t count)
{
    if (data == nullptr && count > 0)
        return false;
    return RegSetValueExA(handle, NameOf(name), 0, type, static_cast<const BYTE*>(data), count) ==
           ERROR_SUCCESS;
}

}  // namespace Win32
}  // namespace Core
