#include "core/StreamReader.h"

#include "core/win32/Windows.h"

#include "core/FileStream.h"
#include "core/NotSupportedException.h"
#include "core/String.h"

namespace Core {

namespace {

const int32_t BlockSize = 9;
const int32_t ChunkSize = 4096;

}  // namespace

StreamReader::StreamReader(const String& path)
    : stream(new FileStream(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ)), owns(1)
{
}

StreamReader::StreamReader(Stream* stream) : stream(stream), owns(0)
{
    if (stream == nullptr)
        return;
    // Streams that cannot seek (an HTTP response) are read from where they are.
    try {
        stream->SetPosition(0);
    } catch (const NotSupportedException&) {
    }
}

StreamReader::~StreamReader()
{
    if (owns)
        delete stream;
    stream = nullptr;
}

bool StreamReader::Read(uint8_t& value)
{
    if (stream == nullptr)
        return false;
    return stream->ReadByte(value);
}

bool StreamReader::ReadBlock(String& text)
{
    if (stream == nullptr)
        return false;
    if (!text.Reserve(BlockSize))
        return false;
    text.Clear();
    char block[BlockSize];
    int32_t read = stream->Read(block, BlockSize);
    if (read < 1)
        return false;
    return text.Append(block, read);
}

bool StreamReader::ReadToEnd(String& text)
{
    if (stream == nullptr)
        return false;
    text.Clear();
    // The length is only a hint for the first allocation: a stream may deliver less per
    // read (or know no length at all), so the loop runs until a read answers 0.
    try {
        int32_t length = stream->Length();
        if (length > 0)
            text.Reserve(length);
    } catch (const NotSupportedException&) {
    }
    char chunk[ChunkSize];
    for (;;) {
        int32_t read = stream->Read(chunk, ChunkSize);
        if (read == 0)
            return true;
        if (read < 0)
            return false;
        if (!text.Append(chunk, read))
            return false;
    }
}

}  // namespace Core
