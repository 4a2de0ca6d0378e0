// httpprobe: measures what WinINet does with a hostile answer once its handles are closed.
//
//   httpprobe PORT
//
// Runs against the web-service stand-in's /hostile/<mode> paths (outside/webservice/hostile.py)
// on 127.0.0.1:PORT, with WinINet called directly as HttpWebRequest calls it (asynchronous
// session, HttpSendRequestEx and HttpEndRequest, InternetReadFileEx), and prints one line per
// case: how long the close took, and how this process's committed memory moved from before
// the request to 3 s after the close. Each case varies one thing: the answer (chunked, with a
// length, endless headers, silence), which handle is closed first, the request's own headers
// (Connection: close), the asynchronous flag, and whether the connection's socket is shut down
// (RequestSocket::Cut) before the close.

#include "core/win32/Windows.h"

#include <wininet.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/net/RequestSocket.h"
#include "testing/ProcessMemory.h"

namespace {

struct Probe
{
    HANDLE completion = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    volatile DWORD error = 0;
    Core::Net::RequestSocket socket;
};

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD)
{
    Probe* probe = reinterpret_cast<Probe*>(context);
    if (probe == nullptr)
        return;
    if (status == INTERNET_STATUS_CONNECTED_TO_SERVER)
        probe->socket.Connected(handle);
    else if (status == INTERNET_STATUS_REQUEST_COMPLETE && info != nullptr) {
        probe->error = static_cast<INTERNET_ASYNC_RESULT*>(info)->dwError;
        SetEvent(probe->completion);
    }
}

// Waits for a step begun by a call that answered ok; true when it completed in time.
bool Step(Probe& probe, BOOL ok, DWORD milliseconds)
{
    if (ok)
        return true;
    if (GetLastError() != ERROR_IO_PENDING)
        return false;
    return WaitForSingleObject(probe.completion, milliseconds) == WAIT_OBJECT_0 && probe.error == 0;
}

double MiB(SIZE_T bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

struct Case
{
    const char* label;
    const char* mode;   // the stand-in's hostile mode
    bool async;         // INTERNET_FLAG_ASYNC
    bool closeSession;  // the session handle closed first, not the request
    bool connectionClose;
    bool cut;         // the socket shut down before the close
    DWORD readBytes;  // body read before the close; 0: the close comes 1 s into the header step
};

void Run(int port, const Case& c)
{
    // The previous case's sockets and threads settle first.
    Sleep(500);
    const SIZE_T before = Testing::CommittedPrivateBytes(GetCurrentProcess());
    Probe* probe = new Probe();  // left to WinINet's late callbacks: never deleted
    HINTERNET session = InternetOpenA(nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr,
                                      c.async ? INTERNET_FLAG_ASYNC : 0);
    InternetSetStatusCallbackW(session, OnStatus);
    const DWORD_PTR context = reinterpret_cast<DWORD_PTR>(probe);
    HINTERNET connection = InternetConnectA(session, "127.0.0.1", static_cast<INTERNET_PORT>(port), nullptr,
                                            nullptr, INTERNET_SERVICE_HTTP, 0, context);
    const std::string object = std::string("/hostile/") + c.mode;
    const char* accept[] = {"*/*", nullptr};
    HINTERNET request = HttpOpenRequestA(
        connection, "GET", object.c_str(), "HTTP/1.1", nullptr, accept,
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES, context);
    const char* headers = c.connectionClose ? "Connection: close\r\n" : "";
    INTERNET_BUFFERSA buffers = {};
    buffers.dwStructSize = sizeof(buffers);
    buffers.lpcszHeader = headers;
    buffers.dwHeadersLength = static_cast<DWORD>(strlen(headers));
    bool sent = Step(*probe, HttpSendRequestExA(request, &buffers, nullptr, 0, context), 5000);
    DWORD read = 0;
    const DWORD headerWait = c.readBytes == 0 ? 1000 : 5000;
    bool ended = false;
    if (sent && c.readBytes == 0) {
        // The header step is looked at every 50 ms: how large WinINet says the block is.
        ended = HttpEndRequestW(request, nullptr, HSR_INITIATE, context) != FALSE;
        if (!ended && GetLastError() == ERROR_IO_PENDING) {
            for (DWORD waited = 0; waited < headerWait; waited += 50) {
                if (WaitForSingleObject(probe->completion, 50) == WAIT_OBJECT_0)
                    break;
                DWORD size = 0;
                const BOOL answered =
                    HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr);
                if (waited % 250 == 0)
                    printf("  %4lu ms: header block %lu B (%s %lu)\n", static_cast<unsigned long>(waited),
                           static_cast<unsigned long>(size), answered ? "answered" : "error",
                           answered ? 0ul : static_cast<unsigned long>(GetLastError()));
            }
        }
    } else if (sent) {
        ended = Step(*probe, HttpEndRequestW(request, nullptr, HSR_INITIATE, context), headerWait);
    }
    static char piece[8192];
    while (ended && read < c.readBytes) {
        INTERNET_BUFFERSA out = {};
        out.dwStructSize = sizeof(out);
        out.lpvBuffer = piece;
        out.dwBufferLength = sizeof(piece);
        if (!Step(*probe, InternetReadFileExA(request, &out, 0, context), 5000) || out.dwBufferLength == 0)
            break;
        read += out.dwBufferLength;
    }
    const SIZE_T atClose = Testing::CommittedPrivateBytes(GetCurrentProcess());
    const DWORD closing = GetTickCount();
    if (c.cut)
        probe->socket.Cut();
    if (c.closeSession) {
        InternetCloseHandle(session);
        InternetCloseHandle(connection);
        InternetCloseHandle(request);
    } else {
        InternetCloseHandle(request);
        InternetCloseHandle(connection);
        InternetCloseHandle(session);
    }
    const DWORD closeTook = GetTickCount() - closing;
    Sleep(3000);
    const SIZE_T after = Testing::CommittedPrivateBytes(GetCurrentProcess());
    printf("%-52s socket %-5s read %7lu B  close %6lu ms  memory %+8.1f MiB at close, %+8.1f MiB 3 s later\n",
           c.label, probe->socket.Found() ? "found" : "-", static_cast<unsigned long>(read),
           static_cast<unsigned long>(closeTook), MiB(atClose) - MiB(before), MiB(after) - MiB(before));
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: httpprobe PORT\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    const DWORD MiBytes = 1024 * 1024;
    const Case cases[] = {
        {"endless chunked, request closed first", "endlesschunked", true, false, false, false, MiBytes},
        {"endless chunked, session closed first", "endlesschunked", true, true, false, false, MiBytes},
        {"endless chunked, Connection: close asked", "endlesschunked", true, false, true, false, MiBytes},
        {"endless chunked, synchronous session", "endlesschunked", false, false, false, false, MiBytes},
        {"endless chunked, socket shut down first", "endlesschunked", true, false, false, true, MiBytes},
        {"lying length, request closed first", "lyinglength", true, false, false, false, MiBytes},
        {"lying length, socket shut down first", "lyinglength", true, false, false, true, MiBytes},
        {"endless headers, closed 1 s into the header step", "endlessheaders", true, false, false, false, 0},
        {"endless headers, session closed first", "endlessheaders", true, true, false, false, 0},
        {"endless headers, socket shut down first", "endlessheaders", true, false, false, true, 0},
        {"headers then silence, closed 1 s in", "silent", true, false, false, false, 0},
        {"headers then silence, socket shut down first", "silent", true, false, false, true, 0},
    };
    for (const Case& c : cases) {
        if (argc > 2 && strstr(c.label, argv[2]) == nullptr)
            continue;
        Run(port, c);
    }
    return 0;
}
