#ifndef COORDINATOR_SERVICELOG_H
#define COORDINATOR_SERVICELOG_H

#include <cstdint>

#include "core/Mutex.h"
#include "core/String.h"
#include "core/TraceFile.h"
#include "core/UnicodeString.h"

namespace Tollbeck {
namespace Service {

class Logger;

// The coordinator's own error log: each line goes to the trace file "C:\log\Service.log"
// (only when that folder exists; the program never creates it) and to the event log
// "Vantrel" under the source "Vantrel". The service object owns one and deletes it last.
// Any thread; the event-log writer is made by the first line, under the lock.
//
// The service runs as LocalSystem and any user may create C:\log, so the trace never
// follows a link (Core::TraceFile): nothing is written when the folder or the file is a
// reparse point.
class ServiceLog
{
public:
    static constexpr uint16_t ErrorType = 1;
    static constexpr uint32_t ErrorEventId = 0xC0020101;
    static constexpr uint16_t WarningType = 2;
    static constexpr uint32_t WarningEventId = 0xC0020102;
    static const char DefaultTraceFolder[];  // "C:\log"
    static const char TraceFileName[];       // "Service.log"

    // traceFolder: where Service.log is appended to; api: the trace file's attribute query
    // (null for the system's), a table that must outlive the log.
    explicit ServiceLog(const Core::String& traceFolder = DefaultTraceFolder,
                        const Core::TraceFile::FileApi* api = nullptr);
    virtual ~ServiceLog();
    ServiceLog(const ServiceLog&) = delete;
    ServiceLog& operator=(const ServiceLog&) = delete;

    // An error entry (type 1, category 0, id 0xC0020101, number 0): strings ("0", text).
    bool LogServiceError(const Core::UnicodeString& text);
    // A warning entry (type 2, category 0, id 0xC0020102, number 0): strings ("0", text).
    bool LogServiceWarning(const Core::UnicodeString& text);
    // Traces the text (ANSI, with "\r\n"), then writes the entry; false when the event log
    // cannot be opened or written.
    bool WriteServiceLog(uint16_t eventType, uint16_t category, uint32_t eventId,
                         const Core::UnicodeString& text, uint32_t number);

    // Appends count bytes to the trace file; a file that cannot be opened, or a folder or
    // file that is a reparse point, loses them silently.
    void WriteTrace(const uint8_t* data, uint32_t count);
    // WriteTrace of a NUL-terminated text without its NUL; null does nothing.
    void Trace(const char* text);

    const Core::String& TraceFilePath() const { return traceFile.GetPath(); }

private:
    Core::TraceFile traceFile;  // opened without sharing, as other writers expect

    // Taken only to make `logger`; never held while writing.
    Core::Mutex lock;
    // Guarded by lock. Owned; null until the first line.
    Logger* volatile logger;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_SERVICELOG_H
