/*
 * Matches each argument against the switch table row by row. The first row that matches takes the
 * argument: value switches (text ending in ':') match by prefix, the rest by Equals. An immediate
 * switch ends the scan at once and wins; otherwise the first given row in table order whose action
 * is not None wins. Has and Value look rows up again by their text.
 */
#include "service/CommandLine.h"

#include <cstring>

namespace Tollbeck {

namespace {

bool TakesValue(const char* switchText)
{
    size_t length = strlen(switchText);
    // Only a colon at the end makes a value switch; an empty text never does.
    return length > 0 && switchText[length - 1] == ':';
}

}  // namespace

CommandLine::CommandLine(const ServiceSwitch* table, size_t count, const std::vector<Core::String>& arguments)
    : table(table), count(count), given(count, false), values(count), chosen(nullptr)
{
    for (const Core::String& argument : arguments) {
        for (size_t row = 0; row < count; ++row) {
            const char* text = table[row].text;
            if (TakesValue(text)) {
                if (!argument.StartsWith(text)) {
                    continue;
                }
                // The value is what follows the switch text; a repeat overwrites it, so the last
                // one counts.
                values[row] = argument.Substring(static_cast<int>(strlen(text)));
                given[row] = values[row].Length() > 0;
            } else if (argument.Equals(text, true)) {
                given[row] = true;
            } else {
                continue;
            }
            // Returning here skips the remaining arguments and the pass below.
            if (given[row] && table[row].immediate) {
                chosen = &table[row];
                return;
            }
            // Only the first matching row takes an argument.
            break;
        }
    }
    for (size_t row = 0; row < count; ++row) {
        // Given rows with no action never win here.
        if (given[row] && table[row].action != ServiceSwitch::Action::None) {
            chosen = &table[row];
            return;
        }
    }
}

std::vector<Core::String> CommandLine::SplitAtBlanks(const wchar_t* line)
{
    std::vector<Core::String> parts;
    Core::String text(line);
    int start = 0;
    // Running up to Length emits the last part; "a  b" gives "a", "" and "b".
    for (int i = 0; i <= text.Length(); ++i) {
        if (i == text.Length() || text[i] == ' ') {
            parts.push_back(text.Substring(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

std::vector<Core::String> CommandLine::FromArguments(int argc, wchar_t** argv)
{
    std::vector<Core::String> arguments;
    // argv[0], the program name, is left out.
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(Core::String(argv[i]));
    }
    return arguments;
}

int CommandLine::IndexOf(const char* switchText) const
{
    for (size_t row = 0; row < count; ++row) {
        if (Core::String(table[row].text).Equals(switchText, true)) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

bool CommandLine::Has(const char* switchText) const
{
    int row = IndexOf(switchText);
    // IndexOf returns -1 for a text not in the table, which gives false.
    return row >= 0 && given[row];
}

Core::String CommandLine::Value(const char* switchText) const
{
    int row = IndexOf(switchText);
    return row >= 0 ? values[row] : Core::String();
}

}  // namespace Tollbeck
