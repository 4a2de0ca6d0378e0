#include "core/net/RequestSocket.h"

#include <wininet.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

namespace Core {
namespace Net {

namespace {

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET)
        return std::memcmp(&a, &b, sizeof(sockaddr_in)) == 0;
    if (a.ss_family == AF_INET6)
        return std::memcmp(&a, &b, sizeof(sockaddr_in6)) == 0;
    return false;
}

bool SameConnection(const RequestSocket::Endpoints& a, const RequestSocket::Endpoints& b)
{
    return a.socket == b.socket && SameAddress(a.local, b.local) && SameAddress(a.peer, b.peer);
}

USHORT PortOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in&>(address).sin_port;
    if (address.ss_family == AF_INET6)
        return reinterpret_cast<const sockaddr_in6&>(address).sin6_port;
    return 0;
}

// The connections the RequestSockets of this process took, for as long as they stay open:
// WinINet may keep a socket after the request's last callback (a connection it pools, shut down
// or not), and such a socket is no other request's. Taken alone, never with an object's lock.
SRWLOCK heldLock = SRWLOCK_INIT;
// Guarded by heldLock.
std::vector<RequestSocket::Endpoints> held;

bool IsHeld(const RequestSocket::Endpoints& connection)
{
    for (const RequestSocket::Endpoints& other : held) {
        if (SameConnection(other, connection))
            return true;
    }
    return false;
}

}  // namespace

RequestSocket::RequestSocket(int receiveBuffer) : receiveBuffer(receiveBuffer), found(false), cut(false)
{
    InitializeSRWLock(&lock);
    std::memset(&connection, 0, sizeof(connection));
    connection.socket = INVALID_SOCKET;
    // Winsock answers nothing in a process that has not started it.
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

RequestSocket::~RequestSocket()
{
    if (started)
        WSACleanup();
}

bool RequestSocket::Read(SOCKET socket, Endpoints& endpoints)
{
    std::memset(&endpoints, 0, sizeof(endpoints));
    endpoints.socket = socket;
    int length = sizeof(endpoints.peer);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&endpoints.peer), &length) != 0)
        return false;
    length = sizeof(endpoints.local);
    return getsockname(socket, reinterpret_cast<sockaddr*>(&endpoints.local), &length) == 0 &&
           (endpoints.peer.ss_family == AF_INET || endpoints.peer.ss_family == AF_INET6);
}

void RequestSocket::ConnectedSockets(std::vector<Endpoints>& sockets)
{
    sockets.clear();
    std::vector<USHORT> listening;
    for (ULONG_PTR value = 4; value <= 4 * ScannedHandles; value += 4) {
        const SOCKET socket = static_cast<SOCKET>(value);
        Endpoints endpoints;
        if (Read(socket, endpoints)) {
            sockets.push_back(endpoints);
        } else if (WSAGetLastError() == WSAENOTCONN) {
            // A socket bound and not connected: a listener's port marks the sockets it accepted.
            sockaddr_storage local = {};
            int length = sizeof(local);
            if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) == 0 && PortOf(local) != 0)
                listening.push_back(PortOf(local));
        }
    }
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [&listening](const Endpoints& candidate) {
                                     return std::find(listening.begin(), listening.end(),
                                                      PortOf(candidate.local)) != listening.end();
                                 }),
                  sockets.end());
}

void RequestSocket::Connected(HINTERNET request)
{
    Endpoints chosen;
    bool named = false;
    INTERNET_DIAGNOSTIC_SOCKET_INFO info = {};
    DWORD size = sizeof(info);
    if (request != nullptr &&
        InternetQueryOptionW(request, INTERNET_OPTION_DIAGNOSTIC_SOCKET_INFO, &info, &size) &&
        info.Socket != 0 && info.Socket != static_cast<DWORD_PTR>(INVALID_SOCKET))
        named = Read(static_cast<SOCKET>(info.Socket), chosen);
    std::vector<Endpoints> sockets;
    if (!named)
        ConnectedSockets(sockets);

    bool have = named;
    AcquireSRWLockExclusive(&heldLock);
    // Connections closed since (a handle that no longer names them) are no one's any more.
    held.erase(std::remove_if(held.begin(), held.end(),
                              [](const Endpoints& connection) {
                                  Endpoints now;
                                  return !Read(connection.socket, now) || !SameConnection(now, connection);
                              }),
               held.end());
    if (!named) {
        int free = 0;
        for (const Endpoints& candidate : sockets) {
            if (!IsHeld(candidate) && free++ == 0)
                chosen = candidate;
        }
        have = free == 1;
    }
    if (have && !IsHeld(chosen))
        held.push_back(chosen);
    ReleaseSRWLockExclusive(&heldLock);

    AcquireSRWLockExclusive(&lock);
    found = have;
    if (have) {
        connection = chosen;
        int current = 0;
        int length = sizeof(current);
        if (receiveBuffer > 0 &&
            getsockopt(chosen.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&current), &length) ==
                0 &&
            current < receiveBuffer)
            setsockopt(chosen.socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&receiveBuffer),
                       sizeof(receiveBuffer));
        // Cut before the connection was made: it ends now.
        if (cut)
            shutdown(connection.socket, SD_BOTH);
    }
    ReleaseSRWLockExclusive(&lock);
}

bool RequestSocket::Cut()
{
    AcquireSRWLockExclusive(&lock);
    bool done = false;
    if (found && !cut) {
        // A socket WinINet has closed since may have given its handle to another one.
        Endpoints now;
        if (Read(connection.socket, now) && SameConnection(now, connection))
            done = shutdown(connection.socket, SD_BOTH) == 0;
    }
    cut = true;
    ReleaseSRWLockExclusive(&lock);
    return done;
}

bool RequestSocket::IsCut() const
{
    AcquireSRWLockShared(&lock);
    const bool result = cut;
    ReleaseSRWLockShared(&lock);
    return result;
}

int RequestSocket::Peek(char* buffer, int size, DWORD milliseconds)
{
    AcquireSRWLockShared(&lock);
    const SOCKET socket = found && !cut ? connection.socket : INVALID_SOCKET;
    ReleaseSRWLockShared(&lock);
    if (socket == INVALID_SOCKET)
        return -1;
    // A handle given to another socket since is only looked at: a peek takes nothing.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait = {static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
    const int ready = select(0, &readable, nullptr, nullptr, &wait);
    if (ready < 0)
        return -1;
    if (ready == 0)
        return IsCut() ? -1 : NothingYet;
    const int peeked = recv(socket, buffer, size, MSG_PEEK);
    return peeked < 0 ? -1 : peeked;
}

bool RequestSocket::Found() const
{
    AcquireSRWLockShared(&lock);
    const bool result = found;
    ReleaseSRWLockShared(&lock);
    return result;
}

}  // namespace Net
}  // namespace Core
