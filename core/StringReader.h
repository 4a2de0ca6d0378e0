#ifndef CORE_STRINGREADER_H
#define CORE_STRINGREADER_H

#include <cstdint>

namespace Core {

class String;

// Hands out the characters of a Core::String one at a time.
class StringReader
{
public:
    // The text is borrowed and must outlive the reader.
    explicit StringReader(const String& text);
    StringReader(const StringReader&) = delete;
    StringReader& operator=(const StringReader&) = delete;
    virtual ~StringReader();

    // The next character; false at the end of the text.
    bool Read(uint8_t& value);

private:
    const String* text;  // weak
    int32_t position;    // index of the next character
};

}  // namespace Core

#endif  // CORE_STRINGREADER_H
