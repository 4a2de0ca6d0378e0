/*
 * Wraps one file handle opened by CreateFileA. The constructor throws a per-thread text when the
 * open fails, so a stream that exists always began with a valid handle. The capability flags come
 * from the requested access, and every method first checks that the handle is still open and
 * answers -1 or false once Close has released it. Length and Position report 64-bit values cut to
 * 32 bits.
 */
#include "core/FileStream.h"

#include "core/String.h"
#include "core/ThreadText.h"

namespace Core {

// canSeek is set by any nonzero access, write-only included, while canRead and canWrite each need
// their own GENERIC bit.
FileStream::FileStream(const String& path, uint32_t access, uint32_t creationDisposition, uint32_t shareMode)
    : canRead((access & GENERIC_READ) != 0), canWrite((access & GENERIC_WRITE) != 0), canSeek(access != 0),
      file(CreateFileA(path.CStr(), access, shareMode, nullptr, creationDisposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr))
{
    if (!file.IsValid()) {
        const DWORD error = GetLastError();
        canRead = canWrite = canSeek = 0;
        // Callers catch this with catch-all handlers only; the text lives in a per-thread
        // slot because pool threads open files at the same time.
        throw ThreadText::SystemMessage(error);
    }
}

FileStream::~FileStream()
{
    Close();
}

bool FileStream::CanRead() const
{
    return canRead != 0;
}

bool FileStream::CanWrite() const
{
    return canWrite != 0;
}

bool FileStream::CanSeek() const
{
    return canSeek != 0;
}

// The destructor calls Close too, so a stream closed by hand is reset a second time.
bool FileStream::Close()
{
    // Nothing useful can follow a failed close; the handle is gone either way.
    file.Reset();
    return true;
}

bool FileStream::Flush()
{
    if (!file.IsValid())
        return false;
    return FlushFileBuffers(file.Get()) != FALSE;
}

// -1 stands for a closed stream or a failed size query, never for a real size.
int64_t FileStream::FullLength() const
{
    if (!file.IsValid())
        return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size))
        return -1;
    return size.QuadPart;
}

int32_t FileStream::Length() const
{
    int64_t size = FullLength();
    if (size < 0)
        return -1;
    // Only the low 32 bits are kept: a 5 GiB file (0x140000000) reports 1073741824, and a 3 GiB
    // file (0xC0000000) reports a negative number.
    return static_cast<int32_t>(static_cast<uint32_t>(size));
}

int32_t FileStream::Position() const
{
    if (!file.IsValid())
        return -1;
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER current;
    // Moving by zero from the current position reads the position without changing it.
    if (!SetFilePointerEx(file.Get(), zero, &current, FILE_CURRENT))
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(current.QuadPart));
}

int32_t FileStream::Write(const void* buffer, int32_t count)
{
    if (!file.IsValid() || count < 0)
        return -1;
    // A write on a stream without write access answers 0, whereas Read in the same case answers
    // -1.
    if (!canWrite)
        return 0;
    DWORD written = 0;
    if (!WriteFile(file.Get(), buffer, static_cast<DWORD>(count), &written, nullptr))
        return -1;
    return static_cast<int32_t>(written);
}

int32_t FileStream::Read(void* buffer, int32_t count)
{
    // A negative count would reach ReadFile as a size near 4 GiB.
    if (!file.IsValid() || !canRead || count < 0)
        return -1;
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, static_cast<DWORD>(count), &read, nullptr))
        return -1;
    return static_cast<int32_t>(read);
}

bool FileStream::ReadByte(uint8_t& value)
{
    if (!file.IsValid() || !canRead)
        return false;
    uint8_t byte = 0;
    DWORD read = 0;
    // At end of file read is 0, which answers false exactly as an error does.
    if (!ReadFile(file.Get(), &byte, 1, &read, nullptr) || read != 1)
        return false;
    value = byte;
    return true;
}

bool FileStream::Seek(int32_t offset, int32_t origin)
{
    if (!file.IsValid() || !canSeek)
        return false;
    // Any origin other than SeekBegin or SeekEnd counts as a move from the current position.
    DWORD method = FILE_CURRENT;
    if (origin == SeekBegin)
        method = FILE_BEGIN;
    else if (origin == SeekEnd)
        method = FILE_END;
    LARGE_INTEGER distance;
    // The offset is sign-extended, so a negative value moves backwards.
    distance.QuadPart = offset;
    return SetFilePointerEx(file.Get(), distance, nullptr, method) != FALSE;
}

bool FileStream::SetLength(int32_t length)
{
    // This leaves the position at length, and it fails without a change when the stream cannot
    // seek.
    if (!file.IsValid() || !Seek(length, SeekBegin))
        return false;
    return SetEndOfFile(file.Get()) != FALSE;
}

}  // namespace Core
