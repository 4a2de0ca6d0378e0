#include "core/net/HttpWebRequest.h"

#include <cstring>

#include "core/MemoryStream.h"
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

}  // namespace

HttpWebRequest::HttpWebRequest(const Uri& uri)
    : WebRequest(uri), AllowAutoRedirect(true), body(nullptr), response(nullptr), completion(false),
      createdHandle(nullptr), completionError(0), redirects(0), started(0), readBufferSize(0), bytesWritten(0)
{
    memset(&buffers, 0, sizeof(buffers));
}

HttpWebRequest::~HttpWebRequest()
{
    CloseHandles();
    delete response;
    response = nullptr;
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
    started = GetTickCount();
    ThrowIfEnded();

    completion.Reset();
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
    // request inherit it.
    if (InternetSetStatusCallbackW(session.Get(), StatusCallback) == INTERNET_INVALID_STATUS_CALLBACK)
        ThrowIfFailed(GetLastError());

    ThrowIfEnded();
    String host = uri.Host();
    connection.Reset(InternetConnectA(session.Get(), host.CStr(), static_cast<INTERNET_PORT>(uri.Port()),
                                      nullptr, nullptr, static_cast<DWORD>(uri.SchemeNumber()), 0,
                                      reinterpret_cast<DWORD_PTR>(this)));
    if (!connection.IsValid()) {
        ThrowIfFailed(WaitForCompletion(GetLastError()));
        connection.Reset(createdHandle);
    }

    ThrowIfEnded();
    // An empty object name would make the request line "GET  HTTP/1.1".
    String object = uri.PathAndQuery();
    if (object.Length() == 0)
        object = "/";
    completion.Reset();
    request.Reset(HttpOpenRequestA(
        connection.Get(), Method.data != nullptr ? Method.data : "GET", object.data, "HTTP/1.1", nullptr,
        AcceptTypes, RequestFlags(AllowAutoRedirect, CachePolicy), reinterpret_cast<DWORD_PTR>(this)));
    if (!request.IsValid()) {
        ThrowIfFailed(WaitForCompletion(GetLastError()));
        request.Reset(createdHandle);
    }

    ThrowIfEnded();
    headerText = Headers.ToString();
    if (ContentType.Length() > 0) {
        headerText.Append("Content-Type: ");
        headerText.Append(ContentType);
        headerText.Append("\r\n");
    }
    int32_t bodyLength = body != nullptr ? body->Length() : 0;
    memset(&buffers, 0, sizeof(buffers));
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpcszHeader = headerText.data;
    buffers.dwHeadersLength = static_cast<DWORD>(headerText.Length());
    buffers.dwBufferTotal = static_cast<DWORD>(bodyLength > 0 ? bodyLength : 0);
    completion.Reset();
    if (!HttpSendRequestExA(request.Get(), &buffers, nullptr, 0, reinterpret_cast<DWORD_PTR>(this)))
        ThrowIfFailed(WaitForCompletion(GetLastError()));

    ThrowIfEnded();
    // The body stays in the request's own stream until the request is deleted, so a
    // write that is still pending never reads freed memory.
    if (bodyLength > 0) {
        completion.Reset();
        if (!InternetWriteFile(request.Get(), body->GetBuffer(), static_cast<DWORD>(bodyLength),
                               &bytesWritten))
            ThrowIfFailed(WaitForCompletion(GetLastError()));
    }

    ThrowIfEnded();
    completion.Reset();
    redirects = 0;
    if (!HttpEndRequestW(request.Get(), nullptr, HSR_INITIATE, reinterpret_cast<DWORD_PTR>(this)))
        ThrowIfFailed(WaitForCompletion(GetLastError()));
    // Wine completes an ending that followed a redirect twice (the redirected send, then
    // the end). The second completion must not be taken for the first read's: it is
    // waited for here, briefly, since a system that sends only one never sets it.
    if (redirects > 0)
        completion.WaitOne(Timeout < RedirectCompletionWait ? Timeout : RedirectCompletionWait);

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
    if (!request.IsValid())
        throw WebException(static_cast<uint32_t>(ERROR_INVALID_HANDLE));
    // Grown only here, while no step is pending: WinINet writes into this buffer, never
    // into the caller's, so a read that outlives a time-out cannot reach freed memory.
    if (readBufferSize < count) {
        readBuffer.reset(new char[count]);
        readBufferSize = count;
    }
    memset(&buffers, 0, sizeof(buffers));
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpvBuffer = readBuffer.get();
    buffers.dwBufferLength = static_cast<DWORD>(count);
    completion.Reset();
    if (!InternetReadFileExA(request.Get(), &buffers, 0, reinterpret_cast<DWORD_PTR>(this)))
        ThrowIfFailed(WaitForCompletion(GetLastError()));
    DWORD read = buffers.dwBufferLength;
    if (read > static_cast<DWORD>(count))
        read = static_cast<DWORD>(count);
    memcpy(buffer, readBuffer.get(), read);
    return static_cast<int32_t>(read);
}

uint32_t HttpWebRequest::WaitForCompletion(uint32_t lastError)
{
    if (lastError != ERROR_IO_PENDING)
        return lastError;
    HANDLE handles[] = {completion.Handle(), CancelEvent};
    switch (WaitForMultipleObjects(CancelEvent != nullptr ? 2 : 1, handles, FALSE, StepWait())) {
    case WAIT_OBJECT_0:
        return completionError;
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
    // No callback may reach this object for the cancelled step.
    InternetSetStatusCallbackW(request.Get(), nullptr);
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
    // Callbacks first, so none reaches this object once the handles begin to close.
    Win32::ScopedInternetHandle* handles[] = {&request, &connection, &session};
    for (Win32::ScopedInternetHandle* handle : handles) {
        if (handle->IsValid())
            InternetSetStatusCallbackW(handle->Get(), nullptr);
    }
    // A failing close is ignored: with the callbacks gone no completion would come to
    // wait for, and the handle is given up either way. The request first, the session last.
    for (Win32::ScopedInternetHandle* handle : handles)
        handle->Reset();
    createdHandle = nullptr;
}

void CALLBACK HttpWebRequest::StatusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD)
{
    HttpWebRequest* self = reinterpret_cast<HttpWebRequest*>(context);
    if (self != nullptr)
        self->OnStatus_(status, info);
}

void HttpWebRequest::OnStatus_(DWORD status, LPVOID info)
{
    if (info == nullptr)
        return;
    INTERNET_ASYNC_RESULT* result = static_cast<INTERNET_ASYNC_RESULT*>(info);
    switch (status) {
    case INTERNET_STATUS_HANDLE_CREATED:
        createdHandle = reinterpret_cast<HINTERNET>(result->dwResult);
        break;
    case INTERNET_STATUS_REDIRECT:
        redirects = redirects + 1;
        break;
    case INTERNET_STATUS_REQUEST_COMPLETE:
        completionError = result->dwError;
        completion.Set();
        break;
    default:
        break;
    }
}

}  // namespace Net
}  // namespace Core
