#ifndef CORE_THREADTEXT_H
#define CORE_THREADTEXT_H

#include <cstdint>

namespace Core {

// Text for the few places that throw a plain `const char*` (the FileStream constructor,
// a GET request's GetRequestStream): a thrown pointer must point at text that outlives
// the throwing frame, so it is written into a small ring of buffers that belong to the
// calling thread, never to the stack:
//     throw Core::ThreadText::SystemMessage(GetLastError());
//     throw Core::ThreadText::Format("cannot open %s", path);
// The text stays readable until this thread has made SlotCount more calls, which covers
// a handler that formats a text or two of its own; copy it to keep it longer.
// A string literal may be thrown as it is: it lives for the whole program.
class ThreadText
{
public:
    static const int SlotCount = 4;
    static const int SlotSize = 512;  // bytes, terminator included; longer text is cut

    // printf-style into the next slot of this thread. A null format gives "".
    static const char* Format(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));

    // The system's text for a Win32 error code (FormatMessageA from the system table,
    // neutral language, at most 260 characters, ending in the system's line break),
    // or the code in decimal when the system has none.
    static const char* SystemMessage(uint32_t errorCode);

    ThreadText() = delete;

private:
    static char* NextSlot();
};

}  // namespace Core

#endif  // CORE_THREADTEXT_H
