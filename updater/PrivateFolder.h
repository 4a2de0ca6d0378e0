#ifndef UPDATER_PRIVATEFOLDER_H
#define UPDATER_PRIVATEFOLDER_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Updater {

// A folder for files the service runs as LocalSystem, made new by the service with an access
// list given at its creation (SYSTEM and Administrators only), under a name nobody could have
// prepared: a fixed prefix and a new GUID. A name that exists already is never taken over; a
// new one is made. The folder is held open (nobody may rename or delete it) while this lives,
// and is removed with what it holds when this goes (Remove). Any thread.
class PrivateFolder
{
public:
    // The access list, as SDDL: full control for SYSTEM and Administrators, inherited by what
    // is made inside, nothing inherited from the parent.
    static const wchar_t AccessList[];
    // Folders below this depth are left where they are by Remove (and so are their parents).
    static constexpr int RemovalDepth = 16;
    // ms that a removal waits for the open of one entry someone else may hold (an oplock), and
    // that Remove waits for all of them.
    static constexpr uint32_t EntryOpenTimeout = 5000;
    static constexpr uint32_t RemovalTimeLimit = 30000;

    // Makes parent\<prefix>{GUID}. Never throws.
    PrivateFolder(const Core::String& parent, const Core::String& prefix);
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    // Removes the folder with its contents (see Remove).
    ~PrivateFolder();

    // True when the folder was made; otherwise Error() says why.
    bool IsValid() const { return folder.IsValid(); }
    // The failed call's Win32 error; 0 when valid.
    uint32_t Error() const { return error; }
    // The folder's path; empty when none was made.
    const Core::String& Path() const { return path; }

    // Removes the file, link or folder at path, a folder with what it holds, without ever
    // following a link: each entry is opened as itself (FILE_FLAG_OPEN_REPARSE_POINT), and
    // deleted through that handle only when the handle is that very entry (Core::File::
    // IsEntryOf: its whole path compared); a link is deleted as a link, never entered. What
    // cannot be removed so (held by another, deeper than RemovalDepth, a handle on another
    // file) stays. Each open waits at most EntryOpenTimeout, all of them RemovalTimeLimit;
    // the first open given up (BoundedOpen::IsGivenUp) ends the removal, and none begins
    // once quitEvent (not owned; null: none) is set. True when nothing is left at path.
    static bool Remove(const Core::String& path, HANDLE quitEvent = nullptr);
    // Removes every entry of parent whose name begins with prefix (ignoring case), as Remove
    // does each, but with no limit on the whole: folders of this kind left by a process that
    // ended without removing them, or planted by anyone. Folders that PrivateFolders of this
    // process made are left alone. Ends between two entries (or two listings) once quitEvent
    // is set, or at the first open given up; what is left stays for a later removal. Meant
    // to run beside the service's work: it holds no lock of the service's.
    static void RemoveLeftovers(const Core::String& parent, const Core::String& prefix, HANDLE quitEvent);

private:
    bool Make(const Core::String& parent, const Core::String& prefix);

    Core::String path;
    Core::Win32::ScopedHandle folder;  // no delete sharing; empty when none was made
    uint32_t error;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_PRIVATEFOLDER_H
