#ifndef TESTING_EVENTLOGLINES_H
#define TESTING_EVENTLOGLINES_H

#include <map>
#include <string>
#include <vector>

namespace Testing {

// The event-log entries the services wrote, as this Wine shows them: the event log itself is
// a stub, and with WINEDEBUG=-all,+eventlog each string of a ReportEventW becomes one line of
// the debug output, which the system's first process sends to its log file:
//   0123:trace:eventlog:ReportEventW L"text with \r\n, \\ and \" escaped"
// (trace, warn or err by the entry's type). A string longer than about 290 characters is cut
// and ends in "...": the texts counted here are shorter.
class EventLogLines
{
public:
    EventLogLines() : lines(0) {}

    // Reads the whole file as it is now (the services keep writing; a last line without its
    // end is left out). False when it cannot be read.
    bool Read(const std::string& path);
    // How many entry strings are exactly text.
    int Count(const std::wstring& text) const;
    // How many entry strings hold "<key>[<value>]" (the updater's "Package=[...]" lines).
    int CountBracketed(const std::wstring& key, const std::wstring& value) const;
    // How many strings of error entries (the "err" lines) hold part.
    int CountErrorsHolding(const std::wstring& part) const;
    int Lines() const { return lines; }

    // The string of one debug line, unescaped; false when the line is no ReportEventW string.
    static bool Decode(const std::string& line, std::wstring& text);

private:
    std::map<std::wstring, int> strings;    // each entry string and how often it came
    std::map<std::wstring, int> bracketed;  // "<key>[<value>]" parts of the strings
    std::vector<std::wstring> errors;       // the strings of error entries, in order
    int lines;
};

}  // namespace Testing

#endif  // TESTING_EVENTLOGLINES_H
