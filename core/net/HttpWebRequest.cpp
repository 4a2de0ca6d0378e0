#include "core/net/HttpWebRequest.h"

#include <cstring>
#include <memory>

#include "core/AutoResetEvent.h"
#include "core/MemoryStream.h"
#include "core/net/RequestSocket.h"
#include "core/net/WebException.h"
#include "core/net/WebProxy.h"

namespace Core {
namespace Net {

namespace {

const DWORD BaseFlags = INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP |
                        INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_NO_UI;

// Milliseconds to wait for the extra completion of an ending that followed a redirect.
const int32_t RedirectCompletionWait = 1000;

// A null-terminated list, as HttpOpenRequestA takes it.
const char* AcceptTypes[] = {"*/*", nullptr};

// How long the header check waits for more of a block before it looks again whether the
// request was ended.
const DWORD HeaderCheckSlice = 50;

// What the first count bytes of an answer hold: the length of its header blocks (a 1xx
// block and the block after it count as one) once the empty line that ends them has come,
// NoHeaderBlock when the answer does not begin with a status line (WinINet reads it as a
// body), or 0 while the end has not come yet. Lines end with LF, CR LF too, as WinINet reads them.
const int NoHeaderBlock = -1;
int HeaderBlockEnd(const char* bytes, int count)
{
    int blockStart = 0;
    for (;;) {
        const int have = count - blockStart;
        if (have <= 0)
            return 0;
        // WinINet compares the first four characters of the first line with "HTTP".
        if (strncmp(bytes + blockStart, "HTTP", have < 4 ? have : 4) != 0)
            return blockStart == 0 ? NoHeaderBlock : blockStart;
        if (have < 4)
            return 0;
        // An interim answer ("HTTP/1.1 100 Continue") is followed by another block.
        const bool interim = have > 9 && bytes[blockStart + 9] == '1' && bytes[blockStart + 8] == ' ';
        int lineStart = blockStart;
        int end = 0;
        for (int i = blockStart; i < count; ++i) {
            if (bytes[i] != '\n')
                continue;
            const int lineLength = i - lineStart - (i > lineStart && bytes[i - 1] == '\r' ? 1 : 0);
            if (lineLength == 0 && lineStart != blockStart) {
                end = i + 1;
                break;
            }
            lineStart = i + 1;
        }
        if (end == 0)
            return 0;
        if (!interim)
            return end;
        blockStart = end;
    }
}

}  // namespace

// What WinINet's threads may reach while a step of one attempt is pending, and after it was
// abandoned: the status callback's context. One reference is the request's; each connection
// and request handle made with it as context holds one more, given back when WinINet says
// that handle is closing (the last callback it makes for it), so a step that outlives the
// request still has its buffers and event.
class HttpWebRequest::Exchange
{
public:
    Exchange()
        : completion(false), createdHandle(nullptr), completionError(0), redirects(0),
          socket(2 * static_cast<int>(LargestHeaderBlock)), readingHeaders(0), headerBlockTooLong(0),
          readBufferSize(0), bytesWritten(0), references(1)
    {
        memset(&buffers, 0, sizeof(buffers));
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    void AddReference() { InterlockedIncrement(&references); }
    void Release()
    {
        if (InterlockedDecrement(&references) == 0)
            delete this;
    }
    // A handle made with this exchange as its context.
    void Holds(HINTERNET handle)
    {
        if (handle != nullptr)
            AddReference();
    }

    // Runs on a WinINet thread, or on the caller's thread inside a WinINet call; context is
    // the exchange, alive while any handle made with it is open. Takes the socket's lock only.
    static void CALLBACK StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info,
                                        DWORD infoLength);

    AutoResetEvent completion;  // set by the callback when a step completes
    // Written by the callback before it sets the completion event, read after the wait.
    HINTERNET volatile createdHandle;
    volatile uint32_t completionError;
    volatile LONG redirects;  // redirects reported while the request was ending
    RequestSocket socket;
    // Set by the request's thread while a step reads a header block (the send and the end,
    // redirects included); set by the header check when one came past LargestHeaderBlock.
    volatile LONG readingHeaders;
    volatile LONG headerBlockTooLong;

    // What WinINet writes into or reads from while a step is pending.
    String headerText;
    std::unique_ptr<char[]> bodyBytes;
    INTERNET_BUFFERSA buffers;
    std::unique_ptr<char[]> readBuffer;
    int32_t readBufferSize;
    DWORD bytesWritten;

private:
    ~Exchange() = default;
    void OnStatus_(HINTERNET handle, DWORD status, LPVOID info);
    // Runs on the WinINet thread about to read a header block, before it reads: waits until
    // the block has come whole on the socket (looked at, not taken) and lets WinINet read it,
    // or shuts the socket down once more than LargestHeaderBlock came without its end, so
    // that WinINet never keeps more. Also ends when the request ends the exchange (Cut), or
    // the other side closes. Takes the socket's lock only.
    void CheckHeaderBlock();

    volatile LONG references;
};

void CALLBACK HttpWebRequest::Exchange::StatusCallback(HINTERNET handle, DWORD_PTR context, DWORD status,
                                                       LPVOID info, DWORD)
{
    Exchange* self = reinterpret_cast<Exchange*>(context);
    if (self != nullptr)
        self->OnStatus_(handle, status, info);
}

void HttpWebRequest::Exchange::OnStatus_(HINTERNET handle, DWORD status, LPVOID info)
{
    switch (status) {
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
        socket.Connected(handle);
        break;
    case INTERNET_STATUS_RECEIVING_RESPONSE:
        // Also sent before a body is read: only a step that reads headers is looked at.
        if (readingHeaders != 0)
            CheckHeaderBlock();
        break;
    case INTERNET_STATUS_HANDLE_CREATED:
        if (info != nullptr)
            createdHandle = reinterpret_cast<HINTERNET>(static_cast<INTERNET_ASYNC_RESULT*>(info)->dwResult);
        break;
    case INTERNET_STATUS_REDIRECT:
        InterlockedIncrement(&redirects);
        break;
    case INTERNET_STATUS_REQUEST_COMPLETE:
        if (info != nullptr) {
            completionError = static_cast<INTERNET_ASYNC_RESULT*>(info)->dwError;
            completion.Set();
        }
        break;
    case INTERNET_STATUS_HANDLE_CLOSING:
        // The last callback for this handle: it may be the last reference.
        Release();
        break;
    default:
        break;
    }
}

void HttpWebRequest::Exchange::CheckHeaderBlock()
{
    const int size = static_cast<int>(LargestHeaderBlock) + 1;
    std::unique_ptr<char[]> head(new char[size]);
    for (int last = -1;;) {
        const int peeked = socket.Peek(head.get(), size, HeaderCheckSlice);
        if (peeked == RequestSocket::NothingYet)
            continue;
        // Closed, failed, cut, or no socket known: WinINet's read finds out for itself.
        if (peeked <= 0)
            return;
        const int end = HeaderBlockEnd(head.get(), peeked);
        if (end != 0 && end <= static_cast<int>(LargestHeaderBlock))
            return;
        if (end != 0 || peeked >= size) {
            InterlockedExchange(&headerBlockTooLong, 1);
            socket.Cut();
            return;
        }
        // Part of a block: the socket stays readable with it, so the next look waits a slice.
        if (peeked == last)
            Sleep(HeaderCheckSlice);
        last = peeked;
    }
}

HttpWebRequest::HttpWebRequest(const Uri& uri)
    : WebRequest(uri), AllowAutoRedirect(true), body(nullptr), response(nullptr), exchange(nullptr),
      started(0)
{
}

HttpWebRequest::~HttpWebRequest()
{
    CloseHandles();
    delete response;
    response = nullptr;
    if (exchange != nullptr)
        exchange->Release();
}

uint32_t HttpWebRequest::RequestFlags(bool allowAutoRedirect, int32_t cachePolicy)
{
    uint32_t flags = BaseFlags;
    if (!allowAutoRedirect)
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    switch (cachePolicy) {
    case 1:
    case 5:
        flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE;
        break;
    case 2:
        flags |= INTERNET_FLAG_FROM_CACHE;
        break;
    case 4:
        flags |= INTERNET_FLAG_RESYNCHRONIZE;
        break;
    case 6:
        flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
        break;
    default:
        break;
    }
    return flags;
}

Stream* HttpWebRequest::GetRequestStream()
{
    // Callers catch this one as a plain text; a literal lives for the whole program.
    if (Method.Equals("GET"))
        throw "Cannot send a content-body with this verb-type";
    delete body;
    body = nullptr;
    body = new MemoryStream();
    return body;
}

void HttpWebRequest::ThrowIfFailed(uint32_t error)
{
    if (error != 0)
        throw WebException(error);
}

HttpWebResponse* HttpWebRequest::GetResponse()
{
    if (response != nullptr)
        return response;
    // What an earlier attempt that failed left open; its body is kept for this one.
    ReleaseHandles();
    if (exchange != nullptr)
        exchange->Release();
    exchange = new Exchange();
    started = GetTickCount();
    ThrowIfEnded();

    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(exchange);
    String proxyAddress;
    String bypass;
    if (Proxy != nullptr) {
        proxyAddress = Proxy->Address();
        bypass = Proxy->GetBypassList();
        session.Reset(InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PROXY, proxyAddress.data,
                                    bypass.Length() > 0 ? bypass.data : nullptr, INTERNET_FLAG_ASYNC));
    } else {
        session.Reset(
            InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, INTERNET_FLAG_ASYNC));
    }
    if (!session.IsValid())
        ThrowIfFailed(GetLastError());

    DWORD receiveTimeout = static_cast<DWORD>(Timeout);
    InternetSetOptionW(session.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeout,
                       sizeof(receiveTimeout));
    // Registered on the session before any other handle exists: the connection and the
    // request inherit it, and keep it to their last callback.
    if (InternetSetStatusCallbackW(session.Get(), Exchange::StatusCallback) ==
        INTERNET_INVALID_STATUS_CALLBACK)
        ThrowIfFailed(GetLastError());

    ThrowIfEnded();
    String host = uri.Host();
    exchange->createdHandle = nullptr;
    connection.Reset(InternetConnectA(session.Get(), host.CStr(), static_cast<INTERNET_PORT>(uri.Port()),
                                      nullptr, nullptr, static_cast<DWORD>(uri.SchemeNumber()), 0, context));
    if (!connection.IsValid()) {
        ThrowIfFailed(WaitForCompletion(GetLastError()));
        connection.Reset(exchange->createdHandle);
    }
    exchange->Holds(connection.Get());

    ThrowIfEnded();
    // An empty object name would make the request line "GET  HTTP/1.1".
    String object = uri.PathAndQuery();
    if (object.Length() == 0)
        object = "/";
    exchange->completion.Reset();
    exchange->createdHandle = nullptr;
    request.Reset(HttpOpenRequestA(connection.Get(), Method.data != nullptr ? Method.data : "GET",
                                   object.data, "HTTP/1.1", nullptr, AcceptTypes,
                                   RequestFlags(AllowAutoRedirect, CachePolicy), context));
    if (!request.IsValid()) {
        ThrowIfFailed(WaitForCompletion(GetLastError()));
        request.Reset(exchange->createdHandle);
    }
    exchange->Holds(request.Get());

    ThrowIfEnded();
    exchange->headerText = Headers.ToString();
    if (ContentType.Length() > 0) {
        exchange->headerText.Append("Content-Type: ");
        exchange->headerText.Append(ContentType);
        exchange->headerText.Append("\r\n");
    }
    // The body goes out from the exchange's own copy, which outlives a write left pending.
    int32_t bodyLength = body != nullptr ? body->Length() : 0;
    if (bodyLength > 0) {
        exchange->bodyBytes.reset(new char[bodyLength]);
        memcpy(exchange->bodyBytes.get(), body->GetBuffer(), static_cast<size_t>(bodyLength));
    }
    INTERNET_BUFFERSA& buffers = exchange->buffers;
    memset(&buffers, 0, sizeof(buffers));
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpcszHeader = exchange->headerText.data;
    buffers.dwHeadersLength = static_cast<DWORD>(exchange->headerText.Length());
    buffers.dwBufferTotal = static_cast<DWORD>(bodyLength > 0 ? bodyLength : 0);
    exchange->completion.Reset();
    InterlockedExchange(&exchange->readingHeaders, 1);
    FinishHeaderStep(HttpSendRequestExA(request.Get(), &buffers, nullptr, 0, context)
                         ? 0
                         : WaitForCompletion(GetLastError()));

    ThrowIfEnded();
    if (bodyLength > 0) {
        exchange->completion.Reset();
        if (!InternetWriteFile(request.Get(), exchange->bodyBytes.get(), static_cast<DWORD>(bodyLength),
                               &exchange->bytesWritten))
            ThrowIfFailed(WaitForCompletion(GetLastError()));
    }

    ThrowIfEnded();
    exchange->completion.Reset();
    exchange->redirects = 0;
    InterlockedExchange(&exchange->readingHeaders, 1);
    FinishHeaderStep(HttpEndRequestW(request.Get(), nullptr, HSR_INITIATE, context)
                         ? 0
                         : WaitForCompletion(GetLastError()));
    // Wine completes an ending that followed a redirect twice (the redirected send, then
    // the end). The second completion must not be taken for the first read's: it is
    // waited for here, briefly, since a system that sends only one never sets it; a stop ends
    // the wait too (the next step then throws).
    if (exchange->redirects > 0) {
        HANDLE handles[] = {exchange->completion.Handle(), CancelEvent};
        WaitForMultipleObjects(
            CancelEvent != nullptr ? 2 : 1, handles, FALSE,
            static_cast<DWORD>(Timeout < RedirectCompletionWait ? Timeout : RedirectCompletionWait));
    }

    response = new HttpWebResponse(this);

    DWORD number = 0;
    DWORD size = sizeof(number);
    if (HttpQueryInfoA(request.Get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &number, &size,
                       nullptr))
        response->statusCode = static_cast<int32_t>(number);
    number = 0;
    size = sizeof(number);
    if (HttpQueryInfoA(request.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &size,
                       nullptr))
        response->contentLength = number;

    size = 0;
    if (HttpQueryInfoA(request.Get(), HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0)
        return response;
    std::unique_ptr<char[]> raw(new char[size + 1]);
    DWORD rawSize = size;
    if (!HttpQueryInfoA(request.Get(), HTTP_QUERY_RAW_HEADERS_CRLF, raw.get(), &rawSize, nullptr))
        return response;
    raw[rawSize < size ? rawSize : size] = '\0';
    HttpWebResponse::ParseRawHeaders(raw.get(), static_cast<int>(strnlen(raw.get(), size)),
                                     response->Headers);
    return response;
}

int32_t HttpWebRequest::ReadResponse(void* buffer, int32_t count)
{
    if (count == 0)
        return 0;
    ThrowIfEnded();
    // A request handle closed after a time-out has nothing left to read.
    if (!request.IsValid() || exchange == nullptr)
        throw WebException(static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    // Grown only here, while no step is pending: WinINet writes into this buffer, never
    // into the caller's, and the exchange keeps it while a read outlives a time-out.
    if (exchange->readBufferSize < count) {
        exchange->readBuffer.reset(new char[count]);
        exchange->readBufferSize = count;
    }
    INTERNET_BUFFERSA& buffers = exchange->buffers;
    memset(&buffers, 0, sizeof(buffers));
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpvBuffer = exchange->readBuffer.get();
    buffers.dwBufferLength = static_cast<DWORD>(count);
    exchange->completion.Reset();
    if (!InternetReadFileExA(request.Get(), &buffers, 0, reinterpret_cast<DWORD_PTR>(exchange)))
        ThrowIfFailed(WaitForCompletion(GetLastError()));
    DWORD read = buffers.dwBufferLength;
    if (read > static_cast<DWORD>(count))
        read = static_cast<DWORD>(count);
    memcpy(buffer, exchange->readBuffer.get(), read);
    return static_cast<int32_t>(read);
}

uint32_t HttpWebRequest::WaitForCompletion(uint32_t lastError)
{
    if (lastError != ERROR_IO_PENDING)
        return lastError;
    HANDLE handles[] = {exchange->completion.Handle(), CancelEvent};
    switch (WaitForMultipleObjects(CancelEvent != nullptr ? 2 : 1, handles, FALSE, StepWait())) {
    case WAIT_OBJECT_0:
        return exchange->completionError;
    case WAIT_OBJECT_0 + 1:
        AbandonRequestHandle();
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case WAIT_TIMEOUT:
        AbandonRequestHandle();
        return ERROR_INTERNET_TIMEOUT;
    default: {
        // A wait that failed cannot tell whether the step completed: it is given up.
        const DWORD error = GetLastError();
        AbandonRequestHandle();
        return error != 0 ? error : static_cast<DWORD>(ERROR_INTERNET_INTERNAL_ERROR);
    }
    }
}

void HttpWebRequest::FinishHeaderStep(uint32_t error)
{
    InterlockedExchange(&exchange->readingHeaders, 0);
    // The check shut the socket down: whatever WinINet made of the rest is no answer.
    if (exchange->headerBlockTooLong != 0) {
        AbandonRequestHandle();
        throw WebException(
            String::Format("The answer's headers are longer than %u bytes", LargestHeaderBlock));
    }
    ThrowIfFailed(error);
}

void HttpWebRequest::ThrowIfEnded()
{
    if (CancelEvent != nullptr && WaitForSingleObject(CancelEvent, 0) == WAIT_OBJECT_0)
        throw WebException(static_cast<uint32_t>(ERROR_INTERNET_OPERATION_CANCELLED));
    if (TotalTimeout > 0 && StepWait() == 0)
        throw WebException(static_cast<uint32_t>(ERROR_INTERNET_TIMEOUT));
}

DWORD HttpWebRequest::StepWait() const
{
    const DWORD step = Timeout < 0 ? INFINITE : static_cast<DWORD>(Timeout);
    if (TotalTimeout <= 0)
        return step;
    const DWORD spent = GetTickCount() - started;
    const DWORD total = static_cast<DWORD>(TotalTimeout);
    const DWORD left = spent < total ? total - spent : 0;
    return left < step ? left : step;
}

void HttpWebRequest::AbandonRequestHandle()
{
    if (!request.IsValid())
        return;
    // WinINet's reads under way on the connection end with it; the callbacks they still make
    // reach the exchange, which the handle keeps alive.
    exchange->socket.Cut();
    request.Reset();
}

void HttpWebRequest::CloseHandles()
{
    ReleaseHandles();
    delete body;
    body = nullptr;
}

void HttpWebRequest::ReleaseHandles()
{
    // Shut down first: a close would otherwise read the rest of the answer, and a connection
    // kept for the next request would be one whose socket is not known.
    if (exchange != nullptr)
        exchange->socket.Cut();
    // A failing close is ignored: the handle is given up either way, and its last callback
    // gives the exchange back. The request first, the session last.
    request.Reset();
    connection.Reset();
    session.Reset();
}

}  // namespace Net
}  // namespace Core
