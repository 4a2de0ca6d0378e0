#ifndef UPDATER_UPDATERTRACE_H
#define UPDATER_UPDATERTRACE_H

#include <cstddef>

#include "client/ITraceSink.h"
#include "core/TraceFile.h"

namespace Tollbeck {
namespace Updater {

// The updater's trace file, "C:\log\updater.log": every line of the coordinator client's
// exchanges, appended as it comes, without header or time stamps, shared for reading and
// writing so that other processes can append at once. Only written when "C:\log" exists and
// neither it nor the file is a reparse point (Core::TraceFile). Plugged in with
// ClientTrace::SetSink before the updater's client exists. Any thread; never throws; keeps
// the caller's last error value.
class UpdaterTrace : public ITraceSink
{
public:
    static const char* const DefaultPath;  // "C:\log\updater.log"

    // path: another file (tests); api: see Core::TraceFile.
    explicit UpdaterTrace(const Core::String& path = DefaultPath,
                          const Core::TraceFile::FileApi* api = nullptr);
    UpdaterTrace(const UpdaterTrace&) = delete;
    UpdaterTrace& operator=(const UpdaterTrace&) = delete;
    ~UpdaterTrace() override;

    // Appends count bytes; count 0 opens nothing.
    void WriteTrace(const char* bytes, size_t count) override;
    // WriteTrace of a NUL-terminated text; null or "" writes nothing.
    void Trace(const char* text);

private:
    Core::TraceFile file;
};

}  // namespace Updater
}  // namespace Tollbeck

#endif  // UPDATER_UPDATERTRACE_H
