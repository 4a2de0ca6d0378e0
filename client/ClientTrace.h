#ifndef CLIENT_CLIENTTRACE_H
#define CLIENT_CLIENTTRACE_H

#include <cstdint>

namespace Tollbeck {

class ITraceSink;

// The one process-wide trace output of the coordinator's client: the lines of every pipe
// exchange and of registration. No sink by default, so the lines go nowhere (the anti-spam
// service); the updater plugs in its trace file. Static only; any thread.
//
// Every call keeps the calling thread's last-error value, so tracing between a failed call
// and its GetLastError changes nothing.
class ClientTrace
{
public:
    ClientTrace() = delete;

    // Makes sink (not owned; null for none) the trace output and answers the previous one.
    // An exchange running meanwhile may still write to the previous sink, so the caller keeps
    // that alive until no exchange runs (set it before the client exists, reset it after).
    static ITraceSink* SetSink(ITraceSink* sink);
    static ITraceSink* GetSink();
    // Whether a sink is plugged in: callers skip building long texts when it is not.
    static bool IsEnabled();

    // A NUL-terminated text; null or "" writes nothing.
    static void Write(const char* text);
    // printf-style text (the CRT's rules), written as one piece.
    static void Format(const char* format, ...) __attribute__((format(ms_printf, 1, 2)));
    // prefix, the bytes as upper-case hexadecimal without separators, then suffix, as one piece.
    static void WriteHex(const char* prefix, const uint8_t* bytes, uint32_t count, const char* suffix);
};

}  // namespace Tollbeck

#endif  // CLIENT_CLIENTTRACE_H
