#ifndef UPDATER_STAGEDPACKAGE_H
#define UPDATER_STAGEDPACKAGE_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Updater {

// The service's private copy of an installer package: what is checked and installed is this
// copy, never the file a requester named, which anyone may change or swap behind a path. The
// source is opened once, with sharing that forbids writing and deleting while it is read, and
// must be a file on disk (a device or a pipe is refused before any read); each read is bounded
// in time and gives up when the quit event is set. Afterwards the copy is held open for
// reading only, so nothing can change or remove it, and is deleted with this object.
class StagedPackage
{
public:
    // ms one read of the source may take.
    static constexpr uint32_t ReadTimeout = 30000;

    // Copies source to copyPath, replacing a file or link of that name. quitEvent is not owned
    // (null: none). Blocks for the copy; never throws.
    StagedPackage(const Core::String& source, const Core::String& copyPath, HANDLE quitEvent,
                  uint32_t readTimeout = ReadTimeout);
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    // Closes the copy and deletes it.
    ~StagedPackage();

    // True when the whole source was copied; otherwise Error() says why.
    bool IsValid() const { return held.IsValid(); }
    // The failed call's Win32 error; ERROR_BAD_FILE_TYPE for a source that is no disk file,
    // WAIT_TIMEOUT for a read that did not end in time, ERROR_SERVICE_NOT_ACTIVE when the quit
    // event ended the copy. 0 when valid.
    uint32_t Error() const { return error; }
    const Core::String& Path() const { return copyPath; }

private:
    bool Copy(HANDLE source, HANDLE target, HANDLE quitEvent, uint32_t readTimeout);

    const Core::String copyPath;
    Core::Win32::ScopedHandle held;  // the copy, read sharing only; empty when the copy failed
    bool made;                       // copyPath was created by us: the destructor deletes it
    uint32_t error;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_STAGEDPACKAGE_H
