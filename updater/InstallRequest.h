#ifndef UPDATER_INSTALLREQUEST_H
#define UPDATER_INSTALLREQUEST_H

#include "core/String.h"

namespace Tollbeck {
namespace Updater {

// A request on the updater's pipe, as any local user may send it: "Install:<package path>",
// the command compared ignoring case, the path all that follows the first ':' (it may hold
// colons itself). Static only; nothing here touches the system.
class InstallRequest
{
public:
    InstallRequest() = delete;

    // True for an install request, with path the text after the first ':' (empty without one).
    static bool Parse(const Core::String& request, Core::String& path);
    // A path the pipe lets through: "X:\" and more, no control byte, no part that names a
    // device (Core::Path::NamesDevice).
    static bool IsAcceptablePath(const Core::String& path);
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_INSTALLREQUEST_H
