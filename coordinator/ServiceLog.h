#ifndef COORDINATOR_SERVICELOG_H
#define COORDINATOR_SERVICELOG_H

#include <cstdint>

#include "core/Mutex.h"
#include "core/UnicodeString.h"

namespace Tollbeck {
namespace Service {

class Logger;

// The coordinator's own error log: each line goes to the trace file "C:\log\Service.log"
// (only when that folder exists; the program never creates it) and to the event log
// "Vantrel" under the source "Vantrel". The service object owns one and deletes it last.
// Any thread; the event-log writer is made by the first line, under the lock.
class ServiceLog
{
public:
    static constexpr uint16_t ErrorType = 1;
    static constexpr uint32_t ErrorEventId = 0xC0020101;

    ServiceLog();
    virtual ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // An error entry (type 1, category 0, id 0xC0020101, number 0): strings ("0", text).
    bool LogServiceError(const Core::UnicodeString& text);
    // Traces the text (ANSI, with "\r\n"), then writes the entry; false when the event log
    // cannot be opened or written.
    bool WriteServiceLog(uint16_t eventType, uint16_t category, uint32_t eventId,
                         const Core::UnicodeString& text, uint32_t number);

    // Appends count bytes to the trace file; a file that cannot be opened loses them silently.
    static void WriteTrace(const uint8_t* data, uint32_t count);
    // WriteTrace of a NUL-terminated text without its NUL; null does nothing.
    static void Trace(const char* text);

    static const char* TraceFilePath();

private:
    // Taken only to make `logger`; never held while writing.
    Core::Mutex lock;
    // Guarded by lock. Owned; null until the first line.
    Logger* volatile logger;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_SERVICELOG_H
