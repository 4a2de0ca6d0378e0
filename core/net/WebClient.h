#ifndef CORE_NET_WEBCLIENT_H
#define CORE_NET_WEBCLIENT_H

#include <cstdint>

#include "core/String.h"
#include "core/win32/Windows.h"

namespace Core {
namespace Net {

// Downloads a document by URL with one call. Holds nothing between calls but its settings.
class WebClient
{
public:
    WebClient();
    // totalTimeout: milliseconds for each whole download, body included, after which it
    // fails like a step that times out; 0: no bound but the 300 s of each step.
    explicit WebClient(int32_t totalTimeout);
    // cancelEvent: not owned, may be null, open while a download runs; once it is signalled
    // (by any thread) a download ends with WebException for ERROR_INTERNET_OPERATION_CANCELLED,
    // a pending step abandoned at once.
    WebClient(int32_t totalTimeout, HANDLE cancelEvent);
    WebClient(const WebClient&) = delete;
    WebClient& operator=(const WebClient&) = delete;
    virtual ~WebClient();

    // The whole body of the answer to a GET of url (whatever its HTTP status: a 404's
    // body comes back like any other) as a new String that the caller deletes; an empty
    // body gives an empty String. Null only when the request produced no response.
    // Throws WebException for a URL that cannot be cracked (the cracking's error), for
    // transport failures and time-outs, and for an answer cut short (a body shorter than its
    // Content-Length, a connection closed before any status), and Core::Exception "Not
    // implemented" for any scheme but http (https included). Blocks for up to 300 s per
    // step, and for at most the total time-out in all when one is set.
    // A body longer than largestLength bytes throws WebException "The answer is longer than
    // <largestLength> bytes": refused on its Content-Length before any of it is read, or
    // else once more than largestLength bytes arrived (at most largestLength + 1 are read,
    // and the connection is closed).
    String* DownloadString(const String& url, uint64_t largestLength = Unbounded);

    // Stores the body of the answer to a GET of url in the file at path, created anew (or
    // truncated) and shared with no one while it is written. Only a whole answer with status
    // 200 counts: any other status, a body shorter than its Content-Length, a target that
    // cannot be created or written, and a set cancelEvent (looked at between reads; null for
    // none) throw, and what was written so far stays in the file for the caller to delete.
    // Throws WebException (a URL that cannot be cracked, transport failures and time-outs,
    // the status, a short body) or Core::Exception ("Not implemented" for any scheme but
    // http, the file, the cancel). Blocks for up to 300 s per step. A body longer than
    // largestLength is refused as DownloadString refuses it.
    void DownloadFile(const String& url, const String& path, HANDLE cancelEvent = nullptr,
                      uint64_t largestLength = Unbounded);

    // No bound on the body's length.
    static constexpr uint64_t Unbounded = UINT64_MAX;

    // The largest reservation made up front, whatever Content-Length announces.
    static constexpr int MaxReserve = 1024 * 1024;
    static constexpr int ReadSize = 8192;

private:
    const int32_t totalTimeout;
    const HANDLE cancelEvent;  // not owned, may be null
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_WEBCLIENT_H
