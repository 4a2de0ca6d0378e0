#ifndef CORE_NET_REQUESTSOCKET_H
#define CORE_NET_REQUESTSOCKET_H

#include "core/win32/Windows.h"

#include <winsock2.h>
#include <wininet.h>

#include <vector>

namespace Core {
namespace Net {

// The socket under one WinINet request's connection, found while WinINet makes it, so that
// the exchange can be ended at the socket: a closed request handle does not end the reads
// WinINet has under way (a header block it goes on parsing, the rest of a body it drains on
// the close), and a shut-down socket does.
//
// WinINet names the socket through INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO. Where that answers
// no socket (this Wine's WinINet), the socket is the one connected TCP socket of this process
// that appeared between the status callbacks INTERNET_STATUS_CONNECTING_TO_SERVER and
// INTERNET_STATUS_CONNECTED_TO_SERVER. The requests of this process make their connections
// one at a time (Connecting waits up to 5 s for the one before to be made); when more than
// one socket appeared all the same, none is taken. The socket stays WinINet's: Cut only shuts it down, and
// only while the handle still names the same connection (both endpoints), so a handle value
// given to another socket since is never touched.
//
// Connecting and Connected run on the thread that makes the connection (a WinINet thread);
// Cut runs on any thread. All three take the object's lock, and nothing else under it.
class RequestSocket
{
public:
    // receiveBuffer: the least receive buffer the socket gets once found, so that Peek can see
    // that many bytes at once; 0 leaves it as WinINet made it.
    explicit RequestSocket(int receiveBuffer = 0);
    RequestSocket(const RequestSocket&) = delete;
    RequestSocket& operator=(const RequestSocket&) = delete;
    ~RequestSocket();

    // INTERNET_STATUS_CONNECTING_TO_SERVER: waits its turn to connect (up to 5 s, or until
    // Cut), then notes the connected sockets that exist now.
    void Connecting();
    // INTERNET_STATUS_CONNECTED_TO_SERVER for request (the request handle): takes the socket
    // WinINet names, or else the one new since Connecting.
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

    // This process's connected TCP sockets: the handle and both endpoints.
    struct Endpoints
    {
        SOCKET socket;
        sockaddr_storage local;
        sockaddr_storage peer;
    };
    static void ConnectedSockets(std::vector<Endpoints>& sockets);

private:
    // Both endpoints of socket; false when it is no connected socket.
    static bool Read(SOCKET socket, Endpoints& endpoints);

    const int receiveBuffer;
    bool started;  // WSAStartup succeeded: WSACleanup is owed
    mutable SRWLOCK lock;
    // Guarded by lock.
    std::vector<Endpoints> before;
    bool found;
    bool cut;  // Cut was called
    Endpoints connection;
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_REQUESTSOCKET_H
