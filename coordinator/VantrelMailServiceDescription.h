#ifndef COORDINATOR_VANTRELMAILSERVICEDESCRIPTION_H
#define COORDINATOR_VANTRELMAILSERVICEDESCRIPTION_H

#include "service/ServiceDescription.h"

namespace Tollbeck {
namespace Service {

// The coordinator program "VantrelMailSvc" as the service host runs it: windowed, without a
// console mode, START_PENDING with a wait hint and advancing checkpoints while the object
// starts (its start may download the defaults), the object stopped on the service's own
// thread, and the service entry's failures appended to QuenfoldSvc.log under Program Files.
// object: the calls that make, start, stop and delete the service object (the program's
// TollbeckService, or a test's own).
ServiceDescription VantrelMailServiceDescription(const ServiceDescription::ObjectCalls& object);

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_VANTRELMAILSERVICEDESCRIPTION_H
