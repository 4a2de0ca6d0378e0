#ifndef TESTING_RECORDEDEVENTLOG_H
#define TESTING_RECORDEDEVENTLOG_H

// Test-only: included by the coordinator's _test files, never by the library.

#include "coordinator/Logger.h"
#include "testing/EventLogRecorder.h"

namespace Tollbeck {
namespace Service {

// Sends every Logger's event-log calls to a recorder for the object's lifetime.
class RecordedEventLog : public Testing::EventLogRecorder
{
public:
    RecordedEventLog() : api{Register, Report, Deregister} { Logger::SetEventLogApiForTesting(&api); }
    ~RecordedEventLog() { Logger::SetEventLogApiForTesting(nullptr); }

private:
    Logger::EventLogApi api;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // TESTING_RECORDEDEVENTLOG_H
