/*
 * Cleans up event-log registration keys, with the cleanup serialised across processes by a named
 * mutex. The constructor takes the turn first and records whether the log key existed and which
 * named sources were absent. The destructor deletes only those sources and a log key that was
 * absent, then gives the turn back, so the checks and deletions fall inside one turn.
 */
#include "testing/ScratchEventSource.h"

namespace Testing {

namespace {

const char EventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
const DWORD TurnWaitMilliseconds = 120000;

}  // namespace

ScratchEventSource::ScratchEventSource(const std::string& logName, const std::string& sourceName)
    : logName(logName), logExisted(false), mutex(CreateMutexA(nullptr, FALSE, "VantrelTestEventLogTurn")),
      hasTurn(false)
{
    if (mutex != nullptr) {
        // The wait is bounded to two minutes. WAIT_ABANDONED still hands ownership over, so a
        // holder that died does not block the next test. A timeout leaves hasTurn false, and the
        // object carries on without the turn.
        DWORD wait = WaitForSingleObject(mutex, TurnWaitMilliseconds);
        hasTurn = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    logExisted = KeyExists(std::string(EventLogKey) + "\\" + logName);
    AlsoRemove(sourceName);
}

ScratchEventSource::~ScratchEventSource()
{
    for (const std::string& source : sources) {
        if (!source.empty())
            RegDeleteTreeA(HKEY_LOCAL_MACHINE, KeyPath(logName, source).c_str());
    }
    // RegDeleteKeyA refuses a key with subkeys, so a log that others use stays.
    if (!logExisted && !logName.empty())
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(EventLogKey) + "\\" + logName).c_str());
    if (mutex != nullptr) {
        // Only an owner may release the mutex; the handle is closed either way.
        if (hasTurn)
            ReleaseMutex(mutex);
        CloseHandle(mutex);
    }
}

void ScratchEventSource::AlsoRemove(const std::string& sourceName)
{
    // A source is recorded only if it is absent now, so a pre-existing registration is never
    // deleted by the destructor.
    if (!sourceName.empty() && !KeyExists(KeyPath(logName, sourceName)))
        sources.push_back(sourceName);
}

// Example: log "Application" and source "S" give
// "SYSTEM\CurrentControlSet\Services\EventLog\Application\S".
std::string ScratchEventSource::KeyPath(const std::string& logName, const std::string& sourceName)
{
    return std::string(EventLogKey) + "\\" + logName + "\\" + sourceName;
}

bool ScratchEventSource::KeyExists(const std::string& path)
{
    HKEY key = nullptr;
    // Any failure to open answers false, not only a missing key.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

}  // namespace Testing
