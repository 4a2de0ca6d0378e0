#ifndef ANTISPAM_JUNKWATCHDESCRIPTION_H
#define ANTISPAM_JUNKWATCHDESCRIPTION_H

#include "service/ServiceDescription.h"

namespace Tollbeck {
namespace Antispam {

// The anti-spam program "VantrelQuenfold" as the service host runs it: a console program
// with a service description, "/run" in the console until a key or the object's wake handle,
// START_PENDING before the object is made, the object stopped by the service entry, and a
// failed start written nowhere. object: the calls for the service object (the program's
// Junkwatch, or a test's own).
ServiceDescription JunkwatchDescription(const ServiceDescription::ObjectCalls& object);

}  // namespace Antispam
}  // namespace Tollbeck

#endif  // ANTISPAM_JUNKWATCHDESCRIPTION_H
