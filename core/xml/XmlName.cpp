#include "core/xml/XmlName.h"

#include "core/String.h"

namespace Core {
namespace Xml {

bool IsNameStartByte(uint8_t value)
{
    // Spelled out rather than isalpha: the C library's classes depend on the locale.
    return (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z') || value == '_' || value == ':';
}

bool IsNameByte(uint8_t value)
{
    return IsNameStartByte(value) || (value >= '0' && value <= '9') || value == '-' || value == '.';
}

bool IsWhitespaceByte(uint8_t value)
{
    return value == ' ' || value == '\t' || value == '\r' || value == '\n';
}

bool IsValidName(const String& name)
{
    if (name.Length() == 0)
        return false;
    if (!IsNameStartByte(static_cast<uint8_t>(name[0])))
        return false;
    for (int i = 1; i < name.Length(); ++i) {
        if (!IsNameByte(static_cast<uint8_t>(name[i])))
            return false;
    }
    return true;
}

}  // namespace Xml
}  // namespace Core
