#ifndef TESTING_EVENTLOGRECORDER_H
#define TESTING_EVENTLOGRECORDER_H

#include <cstddef>
#include <string>
#include <vector>

#include "core/win32/Windows.h"

namespace Testing {

// Stands in for RegisterEventSourceA, ReportEventW and DeregisterEventSource, which keep
// nothing readable under some event logs (Wine's among them): the three static functions
// below have their signatures and record into the one recorder alive at the time. Entries
// may come from any thread. One recorder at a time.
class EventLogRecorder
{
public:
    struct Entry
    {
        std::string source;  // the name the handle was registered with
        WORD type;
        WORD category;
        DWORD eventId;
        std::vector<std::wstring> strings;
    };

    EventLogRecorder();
    ~EventLogRecorder();
    EventLogRecorder(const EventLogRecorder&) = delete;
    EventLogRecorder& operator=(const EventLogRecorder&) = delete;

    static HANDLE WINAPI Register(LPCSTR server, LPCSTR source);
    static BOOL WINAPI Report(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user,
                              WORD stringCount, DWORD dataSize, LPCWSTR* strings, LPVOID data);
    static BOOL WINAPI Deregister(HANDLE eventLog);

    // From now on Report records nothing and fails with ERROR_ACCESS_DENIED.
    void FailReports(bool fail);
    // From now on Register fails.
    void FailRegistrations(bool fail);

    std::vector<Entry> Entries() const;
    size_t ReportCalls() const;
    size_t RegisterCalls() const;
    // Handles registered and not yet deregistered.
    int OpenHandles() const;
    // Signalled (auto-reset) after each Report call.
    HANDLE ReportedEvent() const { return reported; }

private:
    CRITICAL_SECTION lock;
    std::vector<Entry> entries;
    std::vector<std::pair<HANDLE, std::string>> handles;
    size_t reportCalls;
    size_t registerCalls;
    bool failReports;
    bool failRegistrations;
    HANDLE reported;
};

}  // namespace Testing

#endif  // TESTING_EVENTLOGRECORDER_H
