#include "tools/loadfault/StalledClients.h"

#include <utility>

namespace LoadFault {

namespace {

const DWORD ConnectTimeout = 10000;  // ms for a busy pipe, per connection
const DWORD DrainTimeout = 10000;    // ms for the writes to come back after the close

}  // namespace

StalledClients::~StalledClients()
{
    Close();
}

int StalledClients::Open(const std::wstring& pipe, int count, const std::vector<uint8_t>& bytes, int requests)
{
    if (!MakePort())
        return 0;
    request = bytes;
    int made = 0;
    for (int i = 0; i < count; ++i) {
        HANDLE handle = Connect(pipe);
        if (handle == INVALID_HANDLE_VALUE)
            continue;
        handles.push_back(handle);
        ++made;
        std::unique_ptr<OVERLAPPED[]> slots(new OVERLAPPED[static_cast<size_t>(requests)]());
        for (int r = 0; r < requests; ++r) {
            // Done at once or pending, the port hears of it either way.
            if (WriteFile(handle, request.data(), static_cast<DWORD>(request.size()), nullptr, &slots[r]) ||
                GetLastError() == ERROR_IO_PENDING)
                ++outstanding;
            else
                ++failedWrites;
        }
        writes.push_back(std::move(slots));
    }
    return made;
}

bool StalledClients::MakePort()
{
    if (!port.IsValid())
        port.Reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    return port.IsValid();
}

HANDLE StalledClients::Connect(const std::wstring& pipe)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    const ULONGLONG deadline = GetTickCount64() + ConnectTimeout;
    for (;;) {
        // Write attributes for the read mode below.
        handle = CreateFileW(pipe.c_str(), FILE_READ_DATA | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_PIPE_BUSY ||
            GetTickCount64() >= deadline)
            break;
        WaitNamedPipeW(pipe.c_str(), 1000);
    }
    if (handle == INVALID_HANDLE_VALUE)
        return handle;
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(handle, &mode, nullptr, nullptr);
    if (CreateIoCompletionPort(handle, port.Get(), 0, 0) == nullptr) {
        CloseHandle(handle);
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

int StalledClients::OpenCut(const std::wstring& pipe, int count, const std::vector<uint8_t>& message,
                            DWORD waitMs)
{
    if (!MakePort())
        return 0;
    // Connected first, then written all at once: the writes begin close together, so the
    // wait before the cancel is about as long for each.
    const size_t first = handles.size();
    for (int i = 0; i < count; ++i) {
        HANDLE handle = Connect(pipe);
        if (handle != INVALID_HANDLE_VALUE)
            handles.push_back(handle);
    }
    std::vector<std::pair<HANDLE, OVERLAPPED*>> pending;
    for (size_t i = first; i < handles.size(); ++i) {
        std::unique_ptr<OVERLAPPED[]> slot(new OVERLAPPED[1]());
        if (WriteFile(handles[i], message.data(), static_cast<DWORD>(message.size()), nullptr, &slot[0])) {
            ++outstanding;
            ++whole;
        } else if (GetLastError() == ERROR_IO_PENDING) {
            ++outstanding;
            pending.push_back(std::make_pair(handles[i], &slot[0]));
        } else {
            ++failedWrites;
        }
        writes.push_back(std::move(slot));
    }
    // Long enough for the service to have read the first piece of each.
    Sleep(waitMs);
    for (const auto& write : pending) {
        if (CancelIoEx(write.first, write.second))
            ++cut;
        else
            ++whole;  // it ended before the cancel: the service read all of it
    }
    return static_cast<int>(handles.size() - first);
}

void StalledClients::Close()
{
    for (HANDLE handle : handles)
        CloseHandle(handle);
    handles.clear();
    const ULONGLONG deadline = GetTickCount64() + DrainTimeout;
    while (outstanding > 0 && port.IsValid()) {
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            break;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* overlapped = nullptr;
        GetQueuedCompletionStatus(port.Get(), &bytes, &key, &overlapped, static_cast<DWORD>(deadline - now));
        if (overlapped != nullptr)
            --outstanding;
    }
    // A write the system has not given back may still be written to: its slot is kept.
    if (outstanding == 0)
        writes.clear();
}

}  // namespace LoadFault
