#include "testing/MessageEcho.h"

#include <memory>
#include <vector>

namespace Testing {

namespace {

const DWORD ReadSize = 65536;

// What a connection's thread owns.
struct Connection
{
    HANDLE pipe;
    std::string reply;
};

}  // namespace

MessageEcho::MessageEcho(const std::wstring& name, const std::string& reply)
    : name(name), reply(reply), stopping(0), acceptor(nullptr)
{
}

MessageEcho::~MessageEcho()
{
    Stop();
}

bool MessageEcho::Start()
{
    if (acceptor != nullptr)
        return false;
    acceptor = CreateThread(nullptr, 0, AcceptLoop, this, 0, nullptr);
    return acceptor != nullptr;
}

void MessageEcho::Stop()
{
    if (acceptor == nullptr)
        return;
    InterlockedExchange(&stopping, 1);
    // A client of our own ends the waiting ConnectNamedPipe.
    HANDLE wake =
        CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE)
        CloseHandle(wake);
    WaitForSingleObject(acceptor, 10000);
    CloseHandle(acceptor);
    acceptor = nullptr;
}

DWORD WINAPI MessageEcho::AcceptLoop(void* parameter)
{
    MessageEcho* echo = static_cast<MessageEcho*>(parameter);
    while (echo->stopping == 0) {
        HANDLE pipe = CreateNamedPipeW(echo->name.c_str(), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 10000, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            return 1;
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            continue;
        }
        // Served even when Stop came meanwhile: it may be a client's, not Stop's own.
        std::unique_ptr<Connection> connection(new Connection{pipe, echo->reply});
        HANDLE thread = CreateThread(nullptr, 0, Serve, connection.get(), 0, nullptr);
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
