/*
 * Binds a listening socket to a loopback port the system chooses and accepts connections without
 * ever reading from them or writing to them. The port stays 0 unless every setup step succeeded,
 * and AcceptOne uses that as its readiness check. The destructor closes the accepted sockets, then
 * the listener.
 */
#include "testing/SilentHttpServer.h"

#include <ws2tcpip.h>

namespace Testing {

SilentHttpServer::SilentHttpServer() : started(false), listener(INVALID_SOCKET), port(0)
{
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!started)
        return;
    listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET)
        return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
    address.sin_port = 0;
    int length = sizeof(address);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port = ntohs(address.sin_port);
}

SilentHttpServer::~SilentHttpServer()
{
    for (SOCKET socket : accepted)
        closesocket(socket);
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    // WSACleanup only balances a WSAStartup that succeeded.
    if (started)
        WSACleanup();
}

bool SilentHttpServer::AcceptOne(DWORD milliseconds)
{
    if (port == 0)
        return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    // Splits the milliseconds into seconds and microseconds, so 2500 gives 2 s and 500000 us.
    timeval wait = {static_cast<long>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000};
    // Winsock ignores select's first argument; anything other than exactly one ready socket, a
    // timeout included, gives false.
    if (select(0, &readable, nullptr, nullptr, &wait) != 1)
        return false;
    SOCKET socket = accept(listener, nullptr, nullptr);
    if (socket == INVALID_SOCKET)
        return false;
    accepted.push_back(socket);
    return true;
}

}  // namespace Testing
