#ifndef CORE_FILESTREAM_H
#define CORE_FILESTREAM_H

#include <cstdint>

#include "core/Stream.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Core {

class String;

// A stream over a Win32 file handle, which it owns. Length and Position report the low
// 32 bits of 64-bit values (FullLength gives the whole size). A closed stream answers
// false or -1 to everything but Close.
class FileStream : public Stream
{
public:
    // CreateFileA (path, access, shareMode, no security, creationDisposition,
    // FILE_ATTRIBUTE_NORMAL). Mind the order: access comes before the disposition here,
    // after it in File::Open.
    // Throws `const char*` (not a Core::Exception) with the system's message for the
    // error when the file cannot be opened; the text belongs to the throwing thread and
    // stays readable while the handler runs (see Core::ThreadText).
    FileStream(const String& path, uint32_t access, uint32_t creationDisposition, uint32_t shareMode);
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    ~FileStream() override;

    bool CanRead() const override;
    bool CanWrite() const override;
    bool CanSeek() const override;
    // Always true.
    bool Close() override;
    bool Flush() override;
    // Low 32 bits of the size; -1 when closed or on failure.
    int32_t Length() const override;
    // Low 32 bits of the position; -1 when closed or on failure.
    int32_t Position() const override;
    // -1 when closed or count < 0; 0 when the stream was not opened for writing.
    int32_t Write(const void* buffer, int32_t count) override;
    // -1 when closed, not readable, count < 0 or the read fails.
    int32_t Read(void* buffer, int32_t count) override;
    // False at the end of the file and on failure.
    bool ReadByte(uint8_t& value) override;
    // Origin SeekBegin, SeekEnd, anything else counts as SeekCurrent.
    bool Seek(int32_t offset, int32_t origin) override;
    // Seek (length, SeekBegin) then SetEndOfFile; the position stays at length.
    bool SetLength(int32_t length) override;

    // The whole 64-bit size; -1 when closed or on failure.
    int64_t FullLength() const;

private:
    int32_t canRead;           // the GENERIC_READ bit of the access
    int32_t canWrite;          // the GENERIC_WRITE bit of the access
    int32_t canSeek;           // access not 0
    Win32::ScopedHandle file;  // empty once closed
};

}  // namespace Core

#endif  // CORE_FILESTREAM_H
