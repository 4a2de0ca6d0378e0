#ifndef TESTING_SCRATCHEVENTSOURCE_H
#define TESTING_SCRATCHEVENTSOURCE_H

#include <string>
#include <vector>

#include "core/win32/Windows.h"

namespace Testing {

// Cleans up an event-source registration that a test makes under HKLM
// "SYSTEM\CurrentControlSet\Services\EventLog\<log>\<source>": on destruction the source key
// goes unless it existed before, and the log key too when it did not exist before and holds
// nothing else. Test
// processes that touch these keys take turns on a named mutex for the object's lifetime, so
// one never removes a log key under another's feet.
class ScratchEventSource
{
public:
    ScratchEventSource(const std::string& logName, const std::string& sourceName);
    ~ScratchEventSource();
    ScratchEventSource(const ScratchEventSource&) = delete;
    ScratchEventSource& operator=(const ScratchEventSource&) = delete;

    // Adds another source under the same log for the destructor to remove (unless it exists).
    void AlsoRemove(const std::string& sourceName);

    // Relative to HKEY_LOCAL_MACHINE.
    static std::string KeyPath(const std::string& logName, const std::string& sourceName);
    static bool KeyExists(const std::string& path);
    // Whether the turn was obtained (the wait is bounded).
    bool HasTurn() const { return hasTurn; }

private:
    std::string logName;
    // Sources that did not exist when named: the destructor removes them.
    std::vector<std::string> sources;
    bool logExisted;
    HANDLE mutex;
    bool hasTurn;
};

}  // namespace Testing

#endif  // TESTING_SCRATCHEVENTSOURCE_H
