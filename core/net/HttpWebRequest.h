#ifndef CORE_NET_HTTPWEBREQUEST_H
#define CORE_NET_HTTPWEBREQUEST_H

#include <cstdint>
#include <memory>

#include "core/String.h"
#include "core/net/HttpWebResponse.h"
#include "core/net/WebRequest.h"
#include "core/win32/ScopedInternetHandle.h"
#include "core/win32/Windows.h"

#include <wininet.h>

namespace Core {

class MemoryStream;

namespace Net {

// One HTTP exchange over WinINet in its asynchronous mode, with a completion wait of
// Timeout milliseconds for every step.
//
// The steps run on the caller's thread. WinINet completes them on its own threads, which
// only run the status callback: it stores the created handle or the completion error and
// sets the completion event that the caller waits on. What WinINet's threads may still reach
// (the event, the buffers it reads into and writes from, the connection's socket) lives in an
// Exchange of its own, which the handles keep until WinINet says they are closing: a step
// abandoned mid-way never writes into freed memory, whatever outlives it.
//
// A step that times out (Timeout, or what is left of TotalTimeout), is cancelled
// (CancelEvent), or receives a header block past LargestHeaderBlock is abandoned: the
// connection's socket is shut down (RequestSocket), so WinINet's own reads on it end, and the
// request handle is closed before WebException is thrown. Every close shuts the socket down
// first, so no close reads the rest of an answer, and no connection is kept for another
// request. A request whose socket is not found (one that connects at the same moment as
// another request of this process: RequestSocket) ends as WinINet ends it: its step waits
// still end at their time-outs and the cancel, but WinINet may read on behind it. Made by
// WebRequest::Create; used by one thread; the caller deletes it.
class HttpWebRequest : public WebRequest
{
public:
    explicit HttpWebRequest(const Uri& uri);
    // Closes the connection and deletes the response and the body.
    ~HttpWebRequest() override;

    // A new empty body stream (an earlier one is deleted); the request owns it.
    // For Method "GET" (any case) it throws the plain text (const char*, not a Core
    // exception) "Cannot send a content-body with this verb-type".
    Stream* GetRequestStream() override;
    // Sends the request with its headers and body and reads the answer's status, length
    // and headers. Blocks for at most Timeout per step (and TotalTimeout in all); every
    // WinINet failure throws WebException with the system's text for its code (12002 for a
    // time-out, 12017 for a cancel), and a header block longer than LargestHeaderBlock throws
    // WebException "The answer's headers are longer than 65536 bytes". A second call returns
    // the same response.
    HttpWebResponse* GetResponse() override;

    // The longest header block read: the answer's status line and headers as they came, a
    // redirected answer's too. Looked at on the socket before WinINet reads it; a longer one
    // ends the exchange there.
    static constexpr uint32_t LargestHeaderBlock = 64 * 1024;

    // The WinINet request flags for these settings (without INTERNET_FLAG_ASYNC).
    static uint32_t RequestFlags(bool allowAutoRedirect, int32_t cachePolicy);

    bool AllowAutoRedirect;  // true by default

private:
    friend class HttpWebResponseStream;
    class Exchange;

    // Reads up to count bytes of the answer's body into buffer; 0 at the end.
    int32_t ReadResponse(void* buffer, int32_t count);
    // Shuts the socket down, closes the request, connection and session handles and
    // deletes the body stream.
    void CloseHandles();
    // CloseHandles without deleting the body stream.
    void ReleaseHandles();
    // lastError: GetLastError() right after a failing WinINet call. Its code, or (for
    // ERROR_IO_PENDING) the completion error, or 12002 when Timeout or TotalTimeout passes
    // first, or 12017 when CancelEvent is signalled first.
    uint32_t WaitForCompletion(uint32_t lastError);
    // After a step that reads a header block: throws WebException for a block past
    // LargestHeaderBlock (the check cut the connection), else for error unless it is 0.
    void FinishHeaderStep(uint32_t error);
    // Throws WebException when CancelEvent is signalled (12017) or TotalTimeout has passed
    // (12002); called before each step begins.
    void ThrowIfEnded();
    // Milliseconds the next step may wait: Timeout, or less when TotalTimeout runs out first.
    DWORD StepWait() const;
    // Ends a step that did not complete: shuts the socket down and closes the request handle.
    void AbandonRequestHandle();
    // Throws WebException(error) unless error is 0.
    static void ThrowIfFailed(uint32_t error);

    MemoryStream* body;         // owned, null until GetRequestStream
    HttpWebResponse* response;  // owned, null until GetResponse
    // One reference held: the state of the current attempt; null before GetResponse.
    Exchange* exchange;
    // Closed by ReleaseHandles, the request first.
    Win32::ScopedInternetHandle session;
    Win32::ScopedInternetHandle connection;
    Win32::ScopedInternetHandle request;
    DWORD started;  // GetTickCount() when GetResponse began
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_HTTPWEBREQUEST_H
