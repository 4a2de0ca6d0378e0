#include "updater/StagedPackage.h"

#include "core/win32/Windows.h"

#include <vector>

#include "core/Path.h"
#include "updater/PrivateFolder.h"

namespace Tollbeck {
namespace Updater {

namespace {

const DWORD CopyBlockSize = 64 * 1024;

}  // namespace

StagedPackage::StagedPackage(const Core::String& source, const Core::String& copyPath, HANDLE quitEvent)
    : StagedPackage(source, copyPath, quitEvent, Bounds())
{
}

StagedPackage::StagedPackage(const Core::String& source, const Core::String& copyPath, HANDLE quitEvent,
                             const Bounds& bounds)
    : copyPath(copyPath), held(INVALID_HANDLE_VALUE), made(false), error(0)
{
    // Read sharing only: the requester can neither change nor delete the file while it is read.
    uint32_t opened = 0;
    const Core::Win32::ScopedHandle from = BoundedOpen::Open(
        source, GENERIC_READ, FILE_SHARE_READ, FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN,
        bounds.openTimeout, quitEvent, opened, bounds.open);
    if (!from.IsValid()) {
        error = opened;
        return;
    }
    // A device (COM1, a console) or a pipe can block a read for ever: only disk files are read.
    if (GetFileType(from.Get()) != FILE_TYPE_DISK) {
        error = ERROR_BAD_FILE_TYPE;
        return;
    }
    // The size cannot change while it is read: nobody may write it (no write sharing).
    LARGE_INTEGER size = {};
    if (!GetFileSizeEx(from.Get(), &size)) {
        error = GetLastError();
        return;
    }
    if (static_cast<uint64_t>(size.QuadPart) > LargestPackage) {
        error = ERROR_FILE_TOO_LARGE;
        return;
    }
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExA(Core::Path::GetDirectoryName(copyPath).CStr(), &available, nullptr, nullptr)) {
        error = GetLastError();
        return;
    }
    if (available.QuadPart < static_cast<uint64_t>(size.QuadPart) + bounds.freeSpaceMargin) {
        error = ERROR_DISK_FULL;
        return;
    }
    // Always a new file: one found under the name is not ours to write.
    Core::Win32::ScopedHandle to(CreateFileA(copyPath.CStr(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!to.IsValid()) {
        error = GetLastError();
        return;
    }
    made = true;
    if (!Copy(from.Get(), to.Get(), quitEvent, static_cast<uint64_t>(size.QuadPart), bounds))
        return;
    // The copy is never left without a handle of ours: a reader opened beside the writer (so
    // it must share writing) holds it while the writer closes, then the held reader, which
    // shares reading only, takes over.
    Core::Win32::ScopedHandle bridge(CreateFileA(copyPath.CStr(), GENERIC_READ,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!bridge.IsValid()) {
        error = GetLastError();
        return;
    }
    to.Reset();
    held.Reset(CreateFileA(copyPath.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.IsValid())
        error = GetLastError();
}

StagedPackage::~StagedPackage()
{
    held.Reset();
    if (made)
        PrivateFolder::Remove(copyPath);
}

bool StagedPackage::IsBoundError(uint32_t error)
{
    switch (error) {
    case ERROR_FILE_TOO_LARGE:
    case ERROR_DISK_FULL:
    case WAIT_TIMEOUT:
    case ERROR_OPERATION_ABORTED:  // an open that waited, cancelled
    case BoundedOpen::ThreadsHeldError:
    case ERROR_HANDLE_EOF:  // shorter than its size
        return true;
    default:
        return false;
    }
}

bool StagedPackage::Copy(HANDLE source, HANDLE target, HANDLE quitEvent, uint64_t size, const Bounds& bounds)
{
    const Core::Win32::ScopedHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readDone.IsValid()) {
        error = GetLastError();
        return false;
    }
    std::vector<char> block(CopyBlockSize);
    char* const buffer = block.data();
    const ReadFunction readFile = bounds.read != nullptr ? bounds.read : ReadFile;
    // The end of the source: the copy is whole only at the size that was checked and counted
    // against the volume.
    const auto ended = [&](ULONGLONG copied) {
        if (copied == size)
            return true;
        error = ERROR_HANDLE_EOF;
        return false;
    };
    const ULONGLONG started = GetTickCount64();
    ULONGLONG offset = 0;
    for (;;) {
        // A large file read at once would otherwise hold a stopping service.
        if (quitEvent != nullptr && WaitForSingleObject(quitEvent, 0) == WAIT_OBJECT_0) {
            error = ERROR_SERVICE_NOT_ACTIVE;
            return false;
        }
        const ULONGLONG elapsed = GetTickCount64() - started;
        if (elapsed >= bounds.copyTimeout) {
            error = WAIT_TIMEOUT;
            return false;
        }
        const ULONGLONG left = bounds.copyTimeout - elapsed;
        const DWORD readTimeout = left < bounds.readTimeout ? static_cast<DWORD>(left) : bounds.readTimeout;
        OVERLAPPED read = {};
        read.Offset = static_cast<DWORD>(offset);
        read.OffsetHigh = static_cast<DWORD>(offset >> 32);
        read.hEvent = readDone.Get();
        DWORD count = 0;
        if (!readFile(source, buffer, CopyBlockSize, nullptr, &read)) {
            const DWORD failed = GetLastError();
            switch (failed) {
            case ERROR_IO_PENDING:  // under way: waited for below
                break;
            case ERROR_HANDLE_EOF:  // the end of the file
                return ended(offset);
            default:
                error = failed;
                return false;
            }
        }
        HANDLE handles[2] = {readDone.Get(), quitEvent};
        const DWORD waited =
            WaitForMultipleObjects(quitEvent != nullptr ? 2 : 1, handles, FALSE, readTimeout);
        if (waited != WAIT_OBJECT_0) {
            // Before the cancel, which sets its own last error.
            error = waited == WAIT_OBJECT_0 + 1 ? ERROR_SERVICE_NOT_ACTIVE
                    : waited == WAIT_TIMEOUT    ? WAIT_TIMEOUT
                                                : GetLastError();
            // The read must be over before its buffer and event go.
            CancelIoEx(source, &read);
            GetOverlappedResult(source, &read, &count, TRUE);
            return false;
        }
        if (!GetOverlappedResult(source, &read, &count, FALSE)) {
            const DWORD failed = GetLastError();
            if (failed == ERROR_HANDLE_EOF)
                return ended(offset);
            error = failed;
            return false;
        }
        if (count == 0)
            return ended(offset);
        // Only what the size promised: no more than was counted against the volume.
        if (offset + count > size) {
            error = ERROR_FILE_TOO_LARGE;
            return false;
        }
        DWORD written = 0;
        if (!WriteFile(target, buffer, count, &written, nullptr)) {
            error = GetLastError();
            return false;
        }
        if (written != count) {
            error = ERROR_WRITE_FAULT;
            return false;
        }
        offset += count;
    }
}

}  // namespace Updater
}  // namespace Tollbeck
