#ifndef TESTING_SILENTHTTPSERVER_H
#define TESTING_SILENTHTTPSERVER_H

#include "core/win32/Windows.h"

#include <winsock2.h>

#include <vector>

namespace Testing {

// A web server that takes connections on 127.0.0.1 and never answers: requests to it wait
// until the client gives up. Used by one thread; the destructor closes every socket.
class SilentHttpServer
{
public:
    // Listens on a port the system picks; Port() is 0 when that failed.
    SilentHttpServer();
    ~SilentHttpServer();
    SilentHttpServer(const SilentHttpServer&) = delete;
    SilentHttpServer& operator=(const SilentHttpServer&) = delete;

    int Port() const { return port; }
    // Accepts the next connection and keeps it open, unanswered; false when none came
    // within the time.
    bool AcceptOne(DWORD milliseconds);
    // The server's end of the connection accepted last (the server keeps it); INVALID_SOCKET
    // before the first.
    SOCKET LastAccepted() const { return accepted.empty() ? INVALID_SOCKET : accepted.back(); }

private:
    bool started;
    SOCKET listener;
    std::vector<SOCKET> accepted;
    int port;
};

}  // namespace Testing

#endif  // TESTING_SILENTHTTPSERVER_H
