/*
 * AcceptLoop runs on the PipeEcho acceptor thread: it creates an instance, waits for a client, and
 * hands the handle and a copy of the reply to a new thread running Serve. Serve answers each whole
 * message with the reply until the client leaves. Each Connection is owned by its serving thread.
 */
#include "testing/MessageEcho.h"

#include <memory>
#include <vector>

namespace Testing {

namespace {

// Size of one ReadFile call; a longer message arrives over several reads.
const DWORD ReadSize = 65536;

// What a connection's thread owns.
struct Connection
{
    HANDLE pipe;
    std::string reply;
};

}  // namespace

MessageEcho::MessageEcho(const std::wstring& name, const std::string& reply) : PipeEcho(name, reply) {}

MessageEcho::~MessageEcho()
{
    Stop();
}

DWORD MessageEcho::AcceptLoop()
{
    while (!Stopping()) {
        HANDLE pipe = CreateNamedPipeW(Name().c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 10000, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        // ERROR_PIPE_CONNECTED means a client opened the instance between create and connect, and
        // that still counts as connected.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        // Served even when Stop came meanwhile: it may be a client's, not Stop's own.
        std::unique_ptr<Connection> connection(new Connection{pipe, Reply()});
        HANDLE thread = CreateThread(nullptr, 0, Serve, connection.get(), 0, nullptr);
        // Without a thread the instance is closed and that client is dropped; the unique_ptr frees
        // the Connection.
        if (thread == nullptr) {
            CloseHandle(pipe);
            continue;
        }
        connection.release();  // the thread's now
        CloseHandle(thread);
    }
    return 0;
}

DWORD WINAPI MessageEcho::Serve(void* parameter)
{
    std::unique_ptr<Connection> connection(static_cast<Connection*>(parameter));
    std::vector<char> buffer(ReadSize);
    for (;;) {
        // One whole message, however many reads it takes.
        DWORD got = 0;
        BOOL read = ReadFile(connection->pipe, buffer.data(), ReadSize, &got, nullptr);
        // ERROR_MORE_DATA means the message is longer than the buffer; the rest is read into the
        // same buffer and discarded, because only the message's end matters.
        while (!read && GetLastError() == ERROR_MORE_DATA)
            read = ReadFile(connection->pipe, buffer.data(), ReadSize, &got, nullptr);
        if (!read)
            break;
        DWORD written = 0;
        if (!WriteFile(connection->pipe, connection->reply.data(),
                       static_cast<DWORD>(connection->reply.size()), &written, nullptr))
            break;
    }
    DisconnectNamedPipe(connection->pipe);
    CloseHandle(connection->pipe);
    return 0;
}

}  // namespace Testing
