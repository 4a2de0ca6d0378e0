#ifndef CORE_STREAMWRITER_H
#define CORE_STREAMWRITER_H

#include <cstdint>

#include "core/String.h"

namespace Core {

class Stream;

// Appends bytes to a file. The file is shared for reading only, so a second writer on
// the same path fails until the first is closed.
class StreamWriter
{
public:
    // Opens or creates the file for writing and moves to its end. Lets the file stream's
    // `const char*` exception through when the file cannot be opened.
    explicit StreamWriter(const String& path);
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;
    virtual ~StreamWriter();

    // Closes the stream (and forgets it when owned); false without a stream.
    bool Close();
    // True when all count bytes were written; false without a stream or for null bytes.
    bool Write(const char* bytes, uint32_t count);
    // The text's bytes without its NUL.
    bool Write(const char* text);

    // "\r\n". Nothing here writes it; callers that end lines use it.
    String NewLine;

private:
    Stream* stream;  // deleted by Close or ~StreamWriter when owns is set
    int32_t owns;
};

}  // namespace Core

#endif  // CORE_STREAMWRITER_H
