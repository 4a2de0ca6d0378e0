#ifndef UPDATER_STAGEDPACKAGE_H
#define UPDATER_STAGEDPACKAGE_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"
#include "updater/BoundedOpen.h"

namespace Tollbeck {
namespace Updater {

// The service's private copy of an installer package: what is checked and installed is this
// copy, never the file a requester named, which anyone may change or swap behind a path. The
// source is opened once, within a bound (BoundedOpen), with sharing that forbids writing and
// deleting while it is read, and must be a file on disk (a device or a pipe is refused before
// any read) of at most LargestPackage bytes that fits on the copy's volume with FreeSpaceMargin
// to spare. Each read is bounded in time, the whole copy too, and the quit event ends it. The
// copy is a new file (never one found under its name); from its creation until this goes some
// handle of ours holds it, and once written, only for reading, shared for reading only, so
// nobody can change it. Meant for a folder that only the service may write (PrivateFolder).
class StagedPackage
{
public:
    // Our largest package is a few tens of MiB: a GiB leaves room for growth, while a sparse or
    // endless file cannot have the service fill the system drive with copies.
    static constexpr uint64_t LargestPackage = 1024ull * 1024 * 1024;
    // Room left on the copy's volume after the copy: the installer writes its cached copy of
    // the package, its log and the product's files to the same drive.
    static constexpr uint64_t FreeSpaceMargin = 256ull * 1024 * 1024;

    // ReadFile's shape, for tests to stand in a source that changes while it is read.
    typedef BOOL(WINAPI* ReadFunction)(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read,
                                       LPOVERLAPPED overlapped);

    // How long the source may keep the copy waiting, and the room it must leave; tests
    // shorten the times, widen the margin and stand in the open and the reads.
    struct Bounds
    {
        uint32_t openTimeout = 30000;   // ms for the open of the source
        uint32_t readTimeout = 30000;   // ms for each read
        uint32_t copyTimeout = 300000;  // ms for the whole copy
        uint64_t freeSpaceMargin = FreeSpaceMargin;
        BoundedOpen::OpenFunction open = nullptr;  // null: CreateFileA
        ReadFunction read = nullptr;               // null: ReadFile
    };

    // Copies source to copyPath, a name that must not exist, within the default Bounds.
    // quitEvent is not owned (null: none). Blocks for the copy; never throws.
    StagedPackage(const Core::String& source, const Core::String& copyPath, HANDLE quitEvent);
    StagedPackage(const Core::String& source, const Core::String& copyPath, HANDLE quitEvent,
                  const Bounds& bounds);
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    // Closes the copy and deletes it, as itself (never through a link).
    ~StagedPackage();

    // True when the whole source was copied; otherwise Error() says why.
    bool IsValid() const { return held.IsValid(); }
    // The failed call's Win32 error; ERROR_BAD_FILE_TYPE for a source that is no disk file,
    // ERROR_FILE_TOO_LARGE for one past LargestPackage, ERROR_DISK_FULL when the copy would
    // leave less than FreeSpaceMargin, ERROR_FILE_EXISTS when copyPath exists, WAIT_TIMEOUT for
    // an open, a read or a copy that did not end in time (or the error the cancelled open
    // ended with), BoundedOpen::ThreadsHeldError when no open could begin,
    // ERROR_HANDLE_EOF when the source ended short of the size it had when it was opened (it
    // changed under us), ERROR_SERVICE_NOT_ACTIVE when the quit event ended it. 0 when valid.
    uint32_t Error() const { return error; }
    const Core::String& Path() const { return copyPath; }

    // True for the errors that refuse a source for its size or its time, not for what it holds
    // (a source shorter than its size counts: the size is what was bounded).
    static bool IsBoundError(uint32_t error);

private:
    bool Copy(HANDLE source, HANDLE target, HANDLE quitEvent, uint64_t size, const Bounds& bounds);

    const Core::String copyPath;
    Core::Win32::ScopedHandle held;  // the copy, read sharing only; empty when the copy failed
    bool made;                       // copyPath was created by us: the destructor deletes it
    uint32_t error;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_STAGEDPACKAGE_H
