/*
 * Stands in for the event-log register, report and deregister calls through static functions.
 * These reach the live EventLogRecorder through a process-wide pointer that the constructor sets
 * and the destructor clears. Register hands out fresh handles and remembers each with its source;
 * Report looks up its handle, records the entry under that source and signals an auto-reset event;
 * Deregister forgets the handle. One critical section guards the counters, switches and lists, and
 * the accessors take it too.
 */
#include "testing/EventLogRecorder.h"

#include <algorithm>

namespace Testing {

namespace {

// Read once at the top of each static call. With no recorder, Register and Report fail with
// ERROR_INVALID_HANDLE, and Deregister returns FALSE without setting an error.
EventLogRecorder* volatile current = nullptr;
volatile LONG nextHandle = 0x1000;

class Guard
{
public:
    explicit Guard(CRITICAL_SECTION& section) : section(section) { EnterCriticalSection(&section); }
    ~Guard() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION& section;
};

}  // namespace

EventLogRecorder::EventLogRecorder()
    : reportCalls(0), registerCalls(0), failReports(false), failRegistrations(false),
      reported(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    InitializeCriticalSection(&lock);
    current = this;
}

EventLogRecorder::~EventLogRecorder()
{
    current = nullptr;
    DeleteCriticalSection(&lock);
    if (reported != nullptr)
        CloseHandle(reported);
}

HANDLE WINAPI EventLogRecorder::Register(LPCSTR server, LPCSTR source)
{
    EventLogRecorder* recorder = current;
    if (recorder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Guard guard(recorder->lock);
    ++recorder->registerCalls;
    if (recorder->failRegistrations) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // InterlockedIncrement returns the new value, so the first handle is 0x1001. The counter only
    // grows, so no handle value repeats, even after Deregister.
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(InterlockedIncrement(&nextHandle)));
    recorder->handles.emplace_back(handle, source != nullptr ? source : "");
    return handle;
}

BOOL WINAPI EventLogRecorder::Report(HANDLE eventLog, WORD type, WORD category, DWORD eventId, PSID user,
                                     WORD stringCount, DWORD dataSize, LPCWSTR* strings, LPVOID data)
{
    EventLogRecorder* recorder = current;
    if (recorder == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    BOOL result = TRUE;
    {
        Guard guard(recorder->lock);
        // A report counts as a call even when it fails.
        ++recorder->reportCalls;
        auto found =
            std::find_if(recorder->handles.begin(), recorder->handles.end(),
                         [eventLog](const std::pair<HANDLE, std::string>& h) { return h.first == eventLog; });
        // failReports is tested first, so when reports are failing and the handle is also unknown,
        // the error is ERROR_ACCESS_DENIED.
        if (recorder->failReports || found == recorder->handles.end()) {
            SetLastError(recorder->failReports ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
            result = FALSE;
        } else {
            Entry entry;
            entry.source = found->second;
            entry.type = type;
            entry.category = category;
            entry.eventId = eventId;
            // A null array or a null string is recorded as "<null>", so each entry holds
            // stringCount strings.
            for (WORD i = 0; i < stringCount; ++i)
                entry.strings.push_back(strings != nullptr && strings[i] != nullptr ? strings[i] : L"<null>");
            recorder->entries.push_back(entry);
        }
    }
    // Signalled outside the lock and on failures too. Several reports before a wait leave the
    // auto-reset event signalled only once.
    SetEvent(recorder->reported);
    return result;
}

BOOL WINAPI EventLogRecorder::Deregister(HANDLE eventLog)
{
    EventLogRecorder* recorder = current;
    if (recorder == nullptr)
        return FALSE;
    Guard guard(recorder->lock);
    auto found =
        std::find_if(recorder->handles.begin(), recorder->handles.end(),
                     [eventLog](const std::pair<HANDLE, std::string>& h) { return h.first == eventLog; });
    if (found == recorder->handles.end())
        return FALSE;
    // Entries already recorded under this handle stay.
    recorder->handles.erase(found);
    return TRUE;
}

void EventLogRecorder::FailReports(bool fail)
{
    Guard guard(lock);
    failReports = fail;
}

void EventLogRecorder::FailRegistrations(bool fail)
{
    Guard guard(lock);
    failRegistrations = fail;
}

std::vector<EventLogRecorder::Entry> EventLogRecorder::Entries() const
{
    // const is cast away only so the critical section can be entered.
    Guard guard(const_cast<CRITICAL_SECTION&>(lock));
    return entries;
}

size_t EventLogRecorder::ReportCalls() const
{
    Guard guard(const_cast<CRITICAL_SECTION&>(lock));
    return reportCalls;
}

size_t EventLogRecorder::RegisterCalls() const
{
    Guard guard(const_cast<CRITICAL_SECTION&>(lock));
    return registerCalls;
}

int EventLogRecorder::OpenHandles() const
{
    Guard guard(const_cast<CRITICAL_SECTION&>(lock));
    return static_cast<int>(handles.size());
}

}  // namespace Testing
