/*
 * Keeps one process-wide trace sink in an atomic pointer and passes every trace form through
 * WriteToSink: plain text, printf-style text and hexadecimal dumps. Each form reaches the sink in
 * a single WriteTrace call. Each public writer returns early when no sink is plugged in. Each path
 * that can reach the sink saves the thread's last-error value and puts it back afterwards.
 */
#include "client/ClientTrace.h"

#include "core/win32/Windows.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "client/ITraceSink.h"
#include "core/Convert.h"
#include "core/String.h"

namespace Tollbeck {

namespace {

// Atomic so that a sink plugged in by the service's start is seen by every exchange thread.
std::atomic<ITraceSink*> traceSink(nullptr);

// Drops a write that has no sink, no bytes or a zero count. The last error is saved and restored
// around the sink because a sink such as a file write may change it.
void WriteToSink(const char* bytes, size_t count)
{
    // The pointer is read once, so a SetSink on another thread between the null check and the call
    // cannot turn this call into one on null.
    ITraceSink* sink = traceSink.load();
    if (sink == nullptr || bytes == nullptr || count == 0) {
        return;
    }
    DWORD savedError = GetLastError();
    sink->WriteTrace(bytes, count);
    SetLastError(savedError);
}

}  // namespace

ITraceSink* ClientTrace::SetSink(ITraceSink* sink)
{
    // exchange sets the new sink and hands back the old one in one atomic step, so two threads
    // setting at once each get a distinct previous sink.
    return traceSink.exchange(sink);
}

ITraceSink* ClientTrace::GetSink()
{
    return traceSink.load();
}

bool ClientTrace::IsEnabled()
{
    return traceSink.load() != nullptr;
}

void ClientTrace::Write(const char* text)
{
    if (text != nullptr) {
        WriteToSink(text, strlen(text));
    }
}

void ClientTrace::Format(const char* format, ...)
{
    // Returns before any formatting when nothing would receive the text.
    if (format == nullptr || !IsEnabled()) {
        return;
    }
    // Saved around the whole call, not only the sink write, so formatting and the large buffer's
    // allocation fall inside it too.
    DWORD savedError = GetLastError();
    char small[256];
    va_list args;
    va_start(args, format);
    // vsnprintf answers the full length the text needs, without the NUL, even when it is cut. For
    // example, a 300-character text gives 300, which does not fit in 256, so the second branch
    // allocates 301.
    int needed = vsnprintf(small, sizeof(small), format, args);
    va_end(args);
    // needed below 256 means the text and its NUL fit. needed 0 (for example "%s" with "") reaches
    // WriteToSink with count 0 and writes nothing. A negative needed writes nothing.
    if (needed >= 0 && static_cast<size_t>(needed) < sizeof(small)) {
        WriteToSink(small, static_cast<size_t>(needed));
    } else if (needed > 0) {
        std::vector<char> large(static_cast<size_t>(needed) + 1);
        // The first pass used up args, so it is started again for the second formatting.
        va_start(args, format);
        vsnprintf(large.data(), large.size(), format, args);
        va_end(args);
        WriteToSink(large.data(), static_cast<size_t>(needed));
    }
    SetLastError(savedError);
}

void ClientTrace::WriteHex(const char* prefix, const uint8_t* bytes, uint32_t count, const char* suffix)
{
    if (!IsEnabled()) {
        return;
    }
    DWORD savedError = GetLastError();
    Core::String line(prefix);
    // Answers are capped far below 2 GiB; the clamp only keeps the conversion defined.
    int32_t hexCount = count > 0x3FFFFFFFu ? 0x3FFFFFFF : static_cast<int32_t>(count);
    // ToHexString takes a signed 32-bit count, which is why the clamp above keeps count within
    // that range.
    line.Append(Core::Convert::ToHexString(bytes, hexCount));
    if (suffix != nullptr) {
        line.Append(suffix);
    }
    // Only a line that has storage is handed on; its length, not a NUL, bounds the write.
    if (line.data != nullptr) {
        WriteToSink(line.data, static_cast<size_t>(line.Length()));
    }
    SetLastError(savedError);
}

}  // namespace Tollbeck
