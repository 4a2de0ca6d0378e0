/*
 * Reads a borrowed String one byte at a time, keeping only a pointer to it and the index of the
 * next byte.
 */
#include "core/StringReader.h"

#include "core/String.h"

namespace Core {

StringReader::StringReader(const String& text) : text(&text), position(0) {}

StringReader::~StringReader() {}

bool StringReader::Read(uint8_t& value)
{
    if (position < 0 || position >= text->Length()) {
        return false;
    }
    value = static_cast<uint8_t>(text->data[position]);
    ++position;
    return true;
}

}  // namespace Core
