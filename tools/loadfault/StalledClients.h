#ifndef TOOLS_LOADFAULT_STALLEDCLIENTS_H
#define TOOLS_LOADFAULT_STALLEDCLIENTS_H

#include "core/win32/Windows.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/win32/ScopedHandle.h"

namespace LoadFault {

// Clients of one pipe that send requests and never read an answer: each connection queues
// `requests` copies of one request at once (overlapped writes on a completion port of its
// own, so no thread of this program waits for them), and the answers pile up in the
// service's pipe until its buffer is full. They hold their connections until Close.
class StalledClients
{
public:
    StalledClients() = default;
    // Closes what is still open.
    ~StalledClients();
    StalledClients(const StalledClients&) = delete;
    StalledClients& operator=(const StalledClients&) = delete;

    // Opens count connections to pipe and queues the requests on each; answers how many
    // connections were made (a busy pipe is waited for, 10 s at most per connection).
    int Open(const std::wstring& pipe, int count, const std::vector<uint8_t>& request, int requests);
    // Opens count connections, then begins on each one overlapped write of message (longer than
    // the pipe's buffer, so it pends while the service reads it), and after waitMs cancels
    // every write still under way (CancelIoEx): the service has part of a message and the
    // rest never comes, while the connections stay. Answers how many connections were made;
    // Cut tells how many writes were cancelled part-way. message must outlive Close.
    int OpenCut(const std::wstring& pipe, int count, const std::vector<uint8_t>& message, DWORD waitMs);
    // Closes every connection and waits (10 s at most) for their writes to be given back.
    void Close();

    int Connections() const { return static_cast<int>(handles.size()); }
    // Writes that failed at once (not queued).
    long FailedWrites() const { return failedWrites; }
    // Writes of OpenCut that were cancelled, and those that ended before the cancel.
    long Cut() const { return cut; }
    long Whole() const { return whole; }

private:
    Core::Win32::ScopedHandle port;
    std::vector<HANDLE> handles;  // owned: closed by Close
    std::vector<uint8_t> request;
    // One OVERLAPPED per queued write; freed only once the port has given each back.
    std::vector<std::unique_ptr<OVERLAPPED[]>> writes;
    long outstanding = 0;
    long failedWrites = 0;
    long cut = 0;
    long whole = 0;

    // The port every connection's writes complete on; false when it cannot be made.
    bool MakePort();
    // A connection in message read mode on the port; INVALID_HANDLE_VALUE when none was made.
    HANDLE Connect(const std::wstring& pipe);
};

}  // namespace LoadFault

#endif  // TOOLS_LOADFAULT_STALLEDCLIENTS_H
