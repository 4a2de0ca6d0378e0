/*
 * Appends bytes to a file through a FileStream it opens and owns, moved to the end so earlier
 * content stays. Once Close drops the owned stream, Write and Close answer false.
 */
#include "core/StreamWriter.h"

#include "core/win32/Windows.h"

#include <climits>
#include <cstring>

#include "core/FileStream.h"

namespace Core {

StreamWriter::StreamWriter(const String& path) : NewLine("\r\n"), stream(nullptr), owns(1)
{
    // OPEN_ALWAYS creates a missing file but no missing folder; FILE_SHARE_READ makes a second
    // writer's open fail.
    stream = new FileStream(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
    stream->Seek(0, Stream::SeekEnd);
}

StreamWriter::~StreamWriter()
{
    if (owns)
        delete stream;
    stream = nullptr;
}

bool StreamWriter::Close()
{
    if (stream == nullptr)
        return false;
    bool closed = stream->Close();
    if (owns) {
        delete stream;
        // Nulling the pointer makes later calls answer false and keeps the destructor from
        // deleting twice.
        stream = nullptr;
    }
    return closed;
}

bool StreamWriter::Write(const char* bytes, uint32_t count)
{
    if (stream == nullptr || bytes == nullptr)
        return false;
    // Stream counts are int32: a larger count cannot be written in one call.
    if (count > static_cast<uint32_t>(INT_MAX))
        return false;
    // A short write answers false.
    return stream->Write(bytes, static_cast<int32_t>(count)) == static_cast<int32_t>(count);
}

bool StreamWriter::Write(const char* text)
{
    if (text == nullptr)
        return false;
    return Write(text, static_cast<uint32_t>(std::strlen(text)));
}

}  // namespace Core
