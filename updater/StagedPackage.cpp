#include "updater/StagedPackage.h"

#include "core/win32/Windows.h"

#include <vector>

namespace Tollbeck {
namespace Updater {

namespace {

const DWORD CopyBlockSize = 64 * 1024;

}  // namespace

StagedPackage::StagedPackage(const Core::String& source, const Core::String& copyPath, HANDLE quitEvent,
                             uint32_t readTimeout)
    : copyPath(copyPath), held(INVALID_HANDLE_VALUE), made(false), error(0)
{
    // Read sharing only: the requester can neither change nor delete the file while it is read.
    const Core::Win32::ScopedHandle from(
        CreateFileA(source.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OVERLAPPED | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!from.IsValid()) {
        error = GetLastError();
        return;
    }
    // A device (COM1, a console) or a pipe can block a read for ever: only disk files are read.
    if (GetFileType(from.Get()) != FILE_TYPE_DISK) {
        error = ERROR_BAD_FILE_TYPE;
        return;
    }
    // A file or link left under the name goes as itself; the copy is always a new file.
    DeleteFileA(copyPath.CStr());
    {
        const Core::Win32::ScopedHandle to(CreateFileA(copyPath.CStr(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!to.IsValid()) {
            error = GetLastError();
            return;
        }
        made = true;
        if (!Copy(from.Get(), to.Get(), quitEvent, readTimeout))
            return;
    }
    held.Reset(CreateFileA(copyPath.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held.IsValid())
        error = GetLastError();
}

StagedPackage::~StagedPackage()
{
    held.Reset();
    if (made)
        DeleteFileA(copyPath.CStr());
}

bool StagedPackage::Copy(HANDLE source, HANDLE target, HANDLE quitEvent, uint32_t readTimeout)
{
    const Core::Win32::ScopedHandle readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!readDone.IsValid()) {
        error = GetLastError();
        return false;
    }
    std::vector<char> block(CopyBlockSize);
    char* const buffer = block.data();
    ULONGLONG offset = 0;
    for (;;) {
        // A large file read at once would otherwise hold a stopping service.
        if (quitEvent != nullptr && WaitForSingleObject(quitEvent, 0) == WAIT_OBJECT_0) {
            error = ERROR_SERVICE_NOT_ACTIVE;
            return false;
        }
        OVERLAPPED read = {};
        read.Offset = static_cast<DWORD>(offset);
        read.OffsetHigh = static_cast<DWORD>(offset >> 32);
        read.hEvent = readDone.Get();
        DWORD count = 0;
        if (!ReadFile(source, buffer, CopyBlockSize, nullptr, &read)) {
            const DWORD failed = GetLastError();
            switch (failed) {
            case ERROR_IO_PENDING:  // under way: waited for below
                break;
            case ERROR_HANDLE_EOF:  // the end of the file: all is copied
                return true;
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
                return true;
            error = failed;
            return false;
        }
        if (count == 0)
            return true;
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
