/*
 * Checks text arriving on the updater's pipe. Parse splits the command off at the first ':', and
 * IsAcceptablePath passes only absolute drive paths with no control byte and no device name.
 */
#include "updater/InstallRequest.h"

#include "core/Path.h"

namespace Tollbeck {
namespace Updater {

bool InstallRequest::Parse(const Core::String& request, Core::String& path)
{
    const int colon = request.IndexOf(':');
    const Core::String command = colon < 0 ? request : request.Substring(0, colon);
    if (!command.Equals("Install"))
        return false;
    // path is assigned only here, so a refused request leaves it untouched.
    path = colon < 0 ? Core::String() : request.Substring(colon + 1);
    return true;
}

bool InstallRequest::IsAcceptablePath(const Core::String& path)
{
    if (path.Length() < 3)
        return false;
    const char drive = path[0];
    if (!((drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z')) || path[1] != ':' ||
        path[2] != '\\')
        return false;
    for (int i = 0; i < path.Length(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
    }
    // A device (COM1, NUL, CON ...) reads nothing or never ends a read.
    return !Core::Path::NamesDevice(path);
}

}  // namespace Updater
}  // namespace Tollbeck
