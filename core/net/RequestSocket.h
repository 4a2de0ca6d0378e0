#ifndef CORE_NET_REQUESTSOCKET_H
#define CORE_NET_REQUESTSOCKET_H

#include "core/win32/Windows.h"

#include <winsock2.h>
#include <wininet.h>

#include <vector>

namespace Core {
namespace Net {

// The socket under one WinINet request's connection, so that the exchange can be ended at the
// socket. It exists because nothing else ends what this system's WinINet has under way for a
// request: a closed request handle leaves the header block its task is parsing to go on (each
// line is kept, so an endless block grows the process without end, after the close too), and
// the close itself drains what is left of a body for as long as the server keeps sending (an
// endless chunked body or a lying Content-Length held a close for the server's 90 s). A socket
// shut down ends both at once; so does nothing else that WinINet offers (closing the session
// first, "Connection: close", a synchronous session: each measured, see tools/httpprobe).
//
// WinINet names the socket through INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO, and then that is
// the one taken. Where that answers no socket (this Wine's WinINet answers 0), it is found
// among this process's own once WinINet reports the connection made: the handle values of the
// process (up to ScannedHandles of them) are asked for their endpoints with getpeername, which
// Winsock answers from its own table for a value that is no socket; connected TCP sockets that
// a RequestSocket took before (for as long as they stay open: WinINet may pool a connection,
// shut down or not, after the request's last callback), or that a listening socket of this
// process accepted, are left out, and when exactly one remains it is this connection's (the
// connection WinINet has just made is among them). When none or more than one remain (requests of this
// process that connect at the same moment), none is taken: that request then ends as WinINet ends it. Nothing
// waits. The system's list of every handle (NtQuerySystemInformation, class 64) is not used: this Wine's
// server crashes answering it while any process of the prefix has an empty handle table, as one that is
// starting has, and every process of the prefix hangs with it.
//
// The socket stays WinINet's: Cut only shuts it down, and only while the handle still names
// the same connection (both endpoints), so a handle value given to another socket since is
// never touched. Connected runs on the thread that made the connection (a WinINet thread),
// Cut and Peek on any thread. Each takes the object's lock, or the process's list of held
// sockets, never both at once and never while it waits.
class RequestSocket
{
public:
    // receiveBuffer: the least receive buffer the socket gets once found, so that Peek can see
    // that many bytes at once; 0 leaves it as WinINet made it.
    explicit RequestSocket(int receiveBuffer = 0);
    RequestSocket(const RequestSocket&) = delete;
    RequestSocket& operator=(const RequestSocket&) = delete;
    ~RequestSocket();

    // INTERNET_STATUS_CONNECTED_TO_SERVER for request (the request handle): takes the socket
    // WinINet names, or else the one it finds (above), in place of the connection before (a
    // redirect's new connection). A socket found after Cut is shut down at once.
    void Connected(HINTERNET request);
    // Shuts the socket down in both directions, once: WinINet's reads on it end at once and
    // its close drains nothing. A connection made after the call is shut down as it is
    // found. False when no socket is known (yet) or it is gone.
    bool Cut();
    // Whether a socket was found (for tests and probes).
    bool Found() const;
    // Whether Cut was called.
    bool IsCut() const;
    // Waits up to milliseconds for data on the socket, then copies what has arrived and is
    // not yet read, up to size bytes, into buffer, leaving it there for WinINet: the count,
    // 0 when the other side closed, NothingYet when nothing came within the time, -1 when no
    // socket is known, it failed, or it was cut. Runs on any thread; waits without the lock.
    int Peek(char* buffer, int size, DWORD milliseconds);
    static constexpr int NothingYet = -2;

    // How many handle values the search looks at: this process's handles are numbered from
    // the lowest free one, so a process holding fewer than this many has every socket among
    // them. Each value that is no socket costs a lookup in Winsock's table (about 1.3 ms for
    // 65536 of them here).
    static constexpr ULONG_PTR ScannedHandles = 128 * 1024;

    // A TCP socket of this process: the handle and both endpoints.
    struct Endpoints
    {
        SOCKET socket;
        sockaddr_storage local;
        sockaddr_storage peer;
    };
    // This process's connected TCP sockets that no listening socket of the process accepted.
    static void ConnectedSockets(std::vector<Endpoints>& sockets);

private:
    // Both endpoints of socket; false when it is no connected TCP socket.
    static bool Read(SOCKET socket, Endpoints& endpoints);

    const int receiveBuffer;
    bool started;  // WSAStartup succeeded: WSACleanup is owed
    mutable SRWLOCK lock;
    // Guarded by lock.
    bool found;
    bool cut;  // Cut was called
    Endpoints connection;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_REQUESTSOCKET_H
