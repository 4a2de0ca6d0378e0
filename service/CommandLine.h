#ifndef SERVICE_COMMANDLINE_H
#define SERVICE_COMMANDLINE_H

#include <cstddef>
#include <vector>

#include "core/String.h"
#include "service/ServiceSwitch.h"

namespace Tollbeck {

// A program's command line scanned against its switch table. The arguments are ANSI text;
// those matching no switch are ignored. A switch with a value counts as given only when the
// value is not empty. The switch that wins is the first immediate one read, else the first
// given one in table order, else none (the program then runs the service dispatcher).
class CommandLine
{
public:
    // The table must outlive this object.
    CommandLine(const ServiceSwitch* table, size_t count, const std::vector<Core::String>& arguments);

    // The parts of a WinMain command line (program name already left out) converted to
    // ANSI text and split at every blank; runs of blanks give empty parts.
    static std::vector<Core::String> SplitAtBlanks(const wchar_t* line);
    // wmain's arguments after the program name, each converted to ANSI text.
    static std::vector<Core::String> FromArguments(int argc, wchar_t** argv);

    // The winning row of the table, or null.
    const ServiceSwitch* Chosen() const { return chosen; }
    // Whether the switch of this text was given (for a value switch: with a value).
    bool Has(const char* switchText) const;
    // The last value given to the value switch of this text; empty when none.
    Core::String Value(const char* switchText) const;

private:
    int IndexOf(const char* switchText) const;

    const ServiceSwitch* table;  // not owned
    size_t count;
    std::vector<bool> given;           // per row
    std::vector<Core::String> values;  // per row; empty for a switch without a value
    const ServiceSwitch* chosen;
};

}  // namespace Tollbeck

#endif  // SERVICE_COMMANDLINE_H
