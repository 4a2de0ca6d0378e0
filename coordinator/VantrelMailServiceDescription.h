#ifndef COORDINATOR_VANTRELMAILSERVICEDESCRIPTION_H
#define COORDINATOR_VANTRELMAILSERVICEDESCRIPTION_H

#include "service/ServiceDescription.h"

namespace Tollbeck {
namespace Service {

// The coordinator program "VantrelMailSvc" as the service host runs it: windowed, without a
// console mode, START_PENDING with a wait hint and checkpoints that advance for as long as
// a start may take (its start may download the defaults) and that accepts a stop, the object
// stopped on the service's own thread, and the service entry's failures appended to
// QuenfoldSvc.log under Program Files.
// object: the calls that make, start, stop and delete the service object (the program's
// TollbeckService, or a test's own); watchStop: what hands the object the stop event that
// ends its start early (null: the start runs its course, then the object is stopped).
ServiceDescription VantrelMailServiceDescription(const ServiceDescription::ObjectCalls& object,
                                                 void (*watchStop)(void* object, HANDLE stopEvent) = nullptr);

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_VANTRELMAILSERVICEDESCRIPTION_H
