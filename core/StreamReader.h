#ifndef CORE_STREAMREADER_H
#define CORE_STREAMREADER_H

#include <cstdint>

namespace Core {

class Stream;
class String;

// Reads the bytes of a stream: one at a time, in blocks of nine, or all that remain.
// Bytes are handed out as they are (ANSI text); there is no character decoding.
class StreamReader
{
public:
    // Opens the file for reading (shared for reading) and owns the stream. Lets the file
    // stream's `const char*` exception through when the file cannot be opened.
    explicit StreamReader(const String& path);
    // Reads the caller's stream (borrowed, must outlive the reader) from position 0. A
    // stream that cannot move there is read from where it is.
    explicit StreamReader(Stream* stream);
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    virtual ~StreamReader();

    // The next byte; false at the end or without a stream.
    bool Read(uint8_t& value);
    // Replaces text with the next 1 to 9 bytes; false (text empty) when none came.
    bool ReadBlock(String& text);
    // Replaces text with everything from the current position to the end, reading until
    // the stream answers 0. False without a stream, when a read fails (text keeps what
    // came before) or when text cannot grow.
    bool ReadToEnd(String& text);

    // The stream read from: owned by the reader or borrowed, as constructed.
    Stream* BaseStream() const { return stream; }

private:
    Stream* stream;  // deleted by ~StreamReader when owns is set
    int32_t owns;
};

}  // namespace Core

#endif  // CORE_STREAMREADER_H
