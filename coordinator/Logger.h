#ifndef COORDINATOR_LOGGER_H
#define COORDINATOR_LOGGER_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/ScopedEventSource.h"
#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Service {

// Writes entries to one source of a Windows event log. Opening registers the source under
// HKLM "SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>" (rewritten every time)
// and then opens it. A logger that did not open stays closed, and its Write answers false.
//
// The source is usually a module name taken from the pipe, i.e. chosen by any local user,
// and becomes a registry key written with the service's rights: a source that is empty or
// holds '\' or a control character is refused and never reaches the registry.
//
// One thread at a time per logger.
class Logger
{
public:
    // The event-log calls, swappable so that tests can record entries and make writing
    // fail (some event logs, Wine's among them, keep nothing that could be read back).
    struct EventLogApi
    {
        HANDLE(WINAPI* registerEventSource)(LPCSTR server, LPCSTR source);
        BOOL(WINAPI* reportEvent)
        (HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user, WORD stringCount,
         DWORD dataSize, LPCWSTR* strings, LPVOID data);
        BOOL(WINAPI* deregisterEventSource)(HANDLE eventLog);
    };

    // The number that means "no number" in Write.
    static constexpr uint32_t NoNumber = 0xFFFFFFFF;

    // Copies both names and opens when both are non-empty; a failed open is not reported.
    Logger(const Core::String& logName, const Core::String& sourceName);
    virtual ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Closes, takes both names, registers the source and opens it. False (and closed) when
    // a name is empty or refused, or the registration or the open fails.
    bool Open(const Core::String& logName, const Core::String& sourceName);
    // Opens with the names held.
    bool Open();
    void Close();
    bool IsOpen() const { return handle.IsValid(); }

    // Writes the source's registration: "EventMessageFile" and "CategoryMessageFile" (the
    // message file under Program Files), "TypesSupported" 31, "CategoryCount" 3, in that
    // order, stopping at the first failure. False when a name is refused or anything fails.
    static bool RegisterSource(const Core::String& logName, const Core::String& sourceName);
    // Non-empty, no '\', no control character.
    static bool IsAcceptableName(const Core::String& name);
    // "<Program Files>\Vantrel\Quenfold\VantrelEventLog.dll"; empty when the folder is unknown.
    static Core::String MessageFilePath();

    // One entry. Insertion strings: (text) when number is NoNumber, else (decimal number,
    // text); none at all when text is null or empty. False when closed or the write fails.
    bool Write(uint16_t eventType, uint16_t category, uint32_t eventId, const wchar_t* text, uint32_t number);

    // Names used by the next Open().
    void SetSourceName(const Core::String& name) { sourceName = name; }
    void SetLogName(const Core::String& name) { logName = name; }
    const Core::String& GetSourceName() const { return sourceName; }
    const Core::String& GetLogName() const { return logName; }

    // Replaces the event-log calls of every logger opened or written from now on; null
    // restores the system's. Set it while no logger is in use; the table must outlive its use.
    static void SetEventLogApiForTesting(const EventLogApi* api);

private:
    static const EventLogApi& Api();

    Core::String sourceName;
    Core::String logName;
    Core::Win32::ScopedEventSource handle;  // empty while closed
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_LOGGER_H
