#ifndef CORE_XML_XMLNAME_H
#define CORE_XML_XMLNAME_H

#include <cstdint>

namespace Core {

class String;

namespace Xml {

// The byte classes of element, attribute and target names, shared by the document's
// factories and the reader. ASCII only: the XML classes work on single-byte text.

// An ASCII letter, '_' or ':'.
bool IsNameStartByte(uint8_t value);
// A name start byte, a decimal digit, '-' or '.'.
bool IsNameByte(uint8_t value);
// Space, tab, CR or LF.
bool IsWhitespaceByte(uint8_t value);
// False for an empty text; else a name start byte followed by name bytes.
bool IsValidName(const String& name);

}  // namespace Xml
}  // namespace Core

#endif  // CORE_XML_XMLNAME_H
