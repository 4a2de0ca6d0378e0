#include "testing/ThreadPoolEcho.h"

#include <cstring>
#include <memory>
#include <vector>

namespace Testing {

namespace {

const DWORD ReadSize = 65536;

// One connection: its pipe, its pool I/O object and the read in flight. Owned by itself from
// the first read on; the completion that finds the client gone deletes it.
class Connection
{
public:
    Connection(HANDLE pipe, const std::string& reply)
        : pipe(pipe), reply(reply), io(nullptr), writeDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          buffer(ReadSize)
    {
        memset(&readOverlapped, 0, sizeof(readOverlapped));
    }

    ~Connection()
    {
        if (io != nullptr) {
            // No completion can come any more: the last read failed.
            CloseThreadpoolIo(io);
        }
        DisconnectNamedPipe(pipe);
        CloseHandle(pipe);
        if (writeDone != nullptr)
            CloseHandle(writeDone);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Binds the pipe to the pool and begins the first read; false leaves the connection the
    // caller's to delete.
    bool Begin()
    {
        if (writeDone == nullptr)
            return false;
        io = CreateThreadpoolIo(pipe, OnCompletion_, this, nullptr);
        return io != nullptr && BeginRead();
    }

private:
    // Answers whether a read is pending (its completion will come).
    bool BeginRead()
    {
        memset(&readOverlapped, 0, sizeof(readOverlapped));
        StartThreadpoolIo(io);
        if (ReadFile(pipe, buffer.data(), ReadSize, nullptr, &readOverlapped))
            return true;  // done at once; the completion still comes through the pool
        switch (GetLastError()) {
        case ERROR_IO_PENDING:  // progress: the read completes later
        case ERROR_MORE_DATA:   // progress: completed with a part of a longer message
            return true;
        default:
            CancelThreadpoolIo(io);
            return false;
        }
    }

    // The answer, on this pool thread. The event's low bit keeps the write's completion off
    // the pool.
    bool WriteReply()
    {
        OVERLAPPED overlapped;
        memset(&overlapped, 0, sizeof(overlapped));
        overlapped.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(writeDone) | 1);
        DWORD written = 0;
        if (!WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        return GetOverlappedResult(pipe, &overlapped, &written, TRUE) && written == reply.size();
    }

    static void CALLBACK OnCompletion_(PTP_CALLBACK_INSTANCE, void* context, void*, ULONG result, ULONG_PTR,
                                       PTP_IO)
    {
        Connection* connection = static_cast<Connection*>(context);
        bool going;
        if (result == ERROR_MORE_DATA) {
            // The rest of the message comes with the next read; one reply for the whole.
            going = connection->BeginRead();
        } else {
            going = result == NO_ERROR && connection->WriteReply() && connection->BeginRead();
        }
        if (!going)
            delete connection;
    }

    HANDLE pipe;  // owned
    const std::string reply;
    PTP_IO io;         // owned; null until Begin
    HANDLE writeDone;  // owned: the event of every write
    std::vector<char> buffer;
    OVERLAPPED readOverlapped;
};

}  // namespace

ThreadPoolEcho::ThreadPoolEcho(const std::wstring& name, const std::string& reply) : PipeEcho(name, reply) {}

ThreadPoolEcho::~ThreadPoolEcho()
{
    Stop();
}

DWORD ThreadPoolEcho::AcceptLoop()
{
    HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (connected == nullptr)
        return 1;
    while (!Stopping()) {
        HANDLE pipe = CreateNamedPipeW(Name().c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                       PIPE_UNLIMITED_INSTANCES, 4096, 4096, 10000, nullptr);
        if (pipe == INVALID_HANDLE_VALUE)
            break;
        OVERLAPPED overlapped;
        memset(&overlapped, 0, sizeof(overlapped));
        overlapped.hEvent = connected;
        DWORD ignored = 0;
        const bool accepted =
            ConnectNamedPipe(pipe, &overlapped) || GetLastError() == ERROR_PIPE_CONNECTED ||
            (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(pipe, &overlapped, &ignored, TRUE));
        if (!accepted) {
            CloseHandle(pipe);
            continue;
        }
        // Served even when Stop came meanwhile: it may be a client's, not Stop's own.
        std::unique_ptr<Connection> connection(new Connection(pipe, Reply()));
        if (connection->Begin())
            connection.release();  // its own now: its last completion deletes it
    }
    CloseHandle(connected);
    return 0;
}

}  // namespace Testing
