#ifndef TESTING_CORESTRINGTEXT_H
#define TESTING_CORESTRINGTEXT_H

#include <string>

#include "core/String.h"

namespace Testing {

// The characters of a Core::String as a std::string, so assertions print readable text.
// Reads through Length and operator[] only (a copy, whichever constness operator[] has).
inline std::string CoreStringText(const Core::String& text)
{
    Core::String copy(text);
    std::string result;
    for (int i = 0; i < copy.Length(); ++i)
        result += copy[i];
    return result;
}

}  // namespace Testing

#endif  // TESTING_CORESTRINGTEXT_H
