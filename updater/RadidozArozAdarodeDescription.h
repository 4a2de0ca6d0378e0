#ifndef UPDATER_RADIDOZAROZADARODEDESCRIPTION_H
#define UPDATER_RADIDOZAROZADARODEDESCRIPTION_H

#include "service/ServiceDescription.h"

namespace Tollbeck {
namespace Updater {

// The updater program "VantrelMailUpdate" as the service host runs it: a console program,
// "/run" in the console until one key, START_PENDING before the object is made, the object
// stopped by the service entry, a failed start written nowhere, and its own tools before the
// management switches: "/help", "/updatefile:" with "/product:" (refreshes the hashes of an
// update-definition file) and "/hash:" (prints a file's SHA-1). object: the calls for the
// service object (the program's Updater::Service, or a test's own).
ServiceDescription RadidozArozAdarodeDescription(const ServiceDescription::ObjectCalls& object);

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_RADIDOZAROZADARODEDESCRIPTION_H
