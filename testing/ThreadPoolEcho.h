#ifndef TESTING_THREADPOOLECHO_H
#define TESTING_THREADPOOLECHO_H

#include "core/win32/Windows.h"

#include <string>

#include "testing/PipeEcho.h"

namespace Testing {

// A bare message-mode pipe server for the benchmarks, of the other design: the process's
// thread pool serves every connection (CreateThreadpoolIo, overlapped reads), and each answer
// is written synchronously on the pool thread whose read completed. Beside MessageEcho
// (a blocking thread per connection) it shows what completion-driven pipe I/O costs with
// nothing of ours on the server's side.
//
// The accept loop runs on a thread of its own; a connection ends, and frees what it holds,
// when its client leaves, so connections may outlive the echo object.
class ThreadPoolEcho : public PipeEcho
{
public:
    // name is the full pipe path; nothing opens yet.
    ThreadPoolEcho(const std::wstring& name, const std::string& reply);
    // Runs Stop first: the accept loop calls into this object.
    ~ThreadPoolEcho();

protected:
    DWORD AcceptLoop() override;
};

}  // namespace Testing

#endif  // TESTING_THREADPOOLECHO_H
