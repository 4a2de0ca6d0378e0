/*
 * Holds the name and reply that the echoes share, and runs the derived AcceptLoop on a thread that
 * Start creates and Stop ends.
 */
#include "testing/PipeEcho.h"

namespace Testing {

PipeEcho::PipeEcho(const std::wstring& name, const std::string& reply)
    : name(name), reply(reply), stopping(0), acceptor(nullptr)
{
}

PipeEcho::~PipeEcho()
{
    Stop();
}

bool PipeEcho::Start()
{
    if (acceptor != nullptr)
        return false;
    acceptor = CreateThread(nullptr, 0, RunAcceptLoop_, this, 0, nullptr);
    return acceptor != nullptr;
}

void PipeEcho::Stop()
{
    if (acceptor == nullptr)
        return;
    // Set before the wake-up connect, so the loop sees it as soon as its ConnectNamedPipe returns.
    InterlockedExchange(&stopping, 1);
    // A client of our own ends the waiting accept.
    HANDLE wake =
        CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (wake != INVALID_HANDLE_VALUE)
        CloseHandle(wake);
    // Waits at most 10 s; the thread handle is closed and cleared even when the loop has not ended
    // by then.
    WaitForSingleObject(acceptor, 10000);
    CloseHandle(acceptor);
    acceptor = nullptr;
}

DWORD WINAPI PipeEcho::RunAcceptLoop_(void* echo)
{
    return static_cast<PipeEcho*>(echo)->AcceptLoop();
}

}  // namespace Testing
