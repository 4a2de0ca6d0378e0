#ifndef CORE_NET_HTTPWEBREQUEST_H
#define CORE_NET_HTTPWEBREQUEST_H

#include <cstdint>
#include <memory>

#include "core/AutoResetEvent.h"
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
// only run the status callback (StatusCallback -> OnStatus_): it stores the created handle
// or the completion error and sets the completion event that the caller waits on. A step
// that times out (Timeout, or what is left of TotalTimeout) or is cancelled (CancelEvent) is
// abandoned by closing the request handle before WebException is thrown; the buffers WinINet
// writes into belong to this object, never to the caller.
// Made by WebRequest::Create; used by one thread; the caller deletes it.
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
    // time-out, 12017 for a cancel). A second call returns the same response.
    HttpWebResponse* GetResponse() override;

    // The WinINet request flags for these settings (without INTERNET_FLAG_ASYNC).
    static uint32_t RequestFlags(bool allowAutoRedirect, int32_t cachePolicy);

    bool AllowAutoRedirect;  // true by default

private:
    friend class HttpWebResponseStream;

    // Reads up to count bytes of the answer's body into buffer; 0 at the end.
    int32_t ReadResponse(void* buffer, int32_t count);
    // Removes the callbacks, closes the request, connection and session handles and
    // deletes the body stream.
    void CloseHandles();
    // CloseHandles without deleting the body stream.
    void ReleaseHandles();
    // lastError: GetLastError() right after a failing WinINet call. Its code, or (for
    // ERROR_IO_PENDING) the completion error, or 12002 when Timeout or TotalTimeout passes
    // first, or 12017 when CancelEvent is signalled first.
    uint32_t WaitForCompletion(uint32_t lastError);
    // Throws WebException when CancelEvent is signalled (12017) or TotalTimeout has passed
    // (12002); called before each step begins.
    void ThrowIfEnded();
    // Milliseconds the next step may wait: Timeout, or less when TotalTimeout runs out first.
    DWORD StepWait() const;
    // Cancels a step that did not complete in time by closing the request handle.
    void AbandonRequestHandle();
    // Throws WebException(error) unless error is 0.
    static void ThrowIfFailed(uint32_t error);

    // Runs on a WinINet thread, or on the caller's thread inside a WinINet call; context
    // is the request, alive as long as its handles carry this callback.
    static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                        DWORD infoLength);
    void OnStatus_(DWORD status, LPVOID info);

    MemoryStream* body;         // owned, null until GetRequestStream
    HttpWebResponse* response;  // owned, null until GetResponse
    AutoResetEvent completion;  // set by OnStatus_ when a step completes
    // Closed by ReleaseHandles (the callbacks removed first), the request first.
    Win32::ScopedInternetHandle session;
    Win32::ScopedInternetHandle connection;
    Win32::ScopedInternetHandle request;
    // Written by OnStatus_ before it sets the completion event, read after the wait.
    HINTERNET volatile createdHandle;
    volatile uint32_t completionError;
    volatile int32_t redirects;  // redirects reported while the request was ending
    DWORD started;               // GetTickCount() when GetResponse began

    // What WinINet writes into or reads from while a step is pending.
    String headerText;
    INTERNET_BUFFERSA buffers;
    std::unique_ptr<char[]> readBuffer;
    int32_t readBufferSize;
    DWORD bytesWritten;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_HTTPWEBREQUEST_H
