#ifndef TESTING_THREADPOOLECHO_H
#define TESTING_THREADPOOLECHO_H

#include "core/win32/Windows.h"

#include <string>

namespace Testing {

// A bare message-mode pipe server for the benchmarks, of the other design: the process's
// thread pool serves every connection (CreateThreadpoolIo, overlapped reads), and each answer
// is written synchronously on the pool thread whose read completed. Beside MessageEcho
// (a blocking thread per connection) it shows what completion-driven pipe I/O costs with
// nothing of ours on the server's side.
//
// The accept loop runs on a thread of its own; a connection ends, and frees what it holds,
// when its client leaves, so connections may outlive the echo object.
class ThreadPoolEcho
{
public:
    // name is the full pipe path; nothing opens yet.
    ThreadPoolEcho(const std::wstring& name, const std::string& reply);
    // Runs Stop.
    ~ThreadPoolEcho();
    ThreadPoolEcho(const ThreadPoolEcho&) = delete;
    ThreadPoolEcho& operator=(const ThreadPoolEcho&) = delete;

    // Starts the accept loop; false when its thread cannot be made or it already runs.
    bool Start();
    // Takes no further connection and waits (at most 10 s) for the accept loop to end;
    // connections already made go on until their clients leave.
    void Stop();

    const std::wstring& Name() const { return name; }

private:
    static DWORD WINAPI AcceptLoop(void* echo);

    const std::wstring name;
    const std::string reply;
    volatile LONG stopping;  // set once by Stop; read by the accept loop
    HANDLE acceptor;         // owned; null while not started
};

}  // namespace Testing

#endif  // TESTING_THREADPOOLECHO_H
