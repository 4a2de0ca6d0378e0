#include "core/ThreadText.h"

#include "core/win32/Windows.h"

#include <cstdarg>
#include <cstdio>

namespace Core {

namespace {

struct Slots
{
    char text[ThreadText::SlotCount][ThreadText::SlotSize];
    int next;
};

// thread_local: a thrown text is read by a handler on the same thread, and other
// threads must not overwrite it meanwhile.
thread_local Slots slots;

// FormatMessageA's limit for the file stream's text.
const DWORD SystemMessageSize = 260;

}  // namespace

char* ThreadText::NextSlot()
{
    char* slot = slots.text[slots.next];
    slots.next = (slots.next + 1) % SlotCount;
    slot[0] = '\0';
    return slot;
}

const char* ThreadText::Format(const char* format, ...)
{
    char* slot = NextSlot();
    if (format == nullptr)
        return slot;
    va_list args;
    va_start(args, format);
    // The CRT's vsnprintf may answer -1 and leave the buffer unterminated when it cuts.
    vsnprintf(slot, SlotSize, format, args);
    va_end(args);
    slot[SlotSize - 1] = '\0';
    return slot;
}

const char* ThreadText::SystemMessage(uint32_t errorCode)
{
    char* slot = NextSlot();
    DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, errorCode,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), slot, SystemMessageSize, nullptr);
    if (length == 0)
        snprintf(slot, SlotSize, "%u", static_cast<unsigned>(errorCode));
    return slot;
}

}  // namespace Core
