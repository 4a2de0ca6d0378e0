#ifndef UPDATER_PRIVATEFOLDER_H
#define UPDATER_PRIVATEFOLDER_H

#include "core/String.h"
#include "core/win32/ScopedHandle.h"

namespace Tollbeck {
namespace Updater {

// A folder that only the local system and Administrators may write, for files the service
// runs as LocalSystem: made with that access list, or, when it exists already, given that list
// and the service as its owner. A folder that is a link (a reparse point) is refused, never
// followed or changed, and so is one whose owner or list cannot be set. The folder is held
// open while this lives. Any thread.
class PrivateFolder
{
public:
    // The access list, as SDDL: full control for SYSTEM and Administrators, inherited by what
    // is made inside, nothing inherited from the parent.
    static const wchar_t AccessList[];

    // Makes or claims path (missing parents are made too). Never throws.
    explicit PrivateFolder(const Core::String& path);
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // True when the folder is ours; otherwise Error() says why.
    bool IsValid() const { return folder.IsValid(); }
    // The Win32 error that refused the folder (ERROR_REPARSE_TAG_INVALID for a link, the failed
    // call's code otherwise); 0 when valid.
    uint32_t Error() const { return error; }
    const Core::String& Path() const { return path; }

private:
    bool Claim();

    const Core::String path;
    Core::Win32::ScopedHandle folder;  // empty when refused
    uint32_t error;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_PRIVATEFOLDER_H
