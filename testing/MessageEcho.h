#ifndef TESTING_MESSAGEECHO_H
#define TESTING_MESSAGEECHO_H

#include "core/win32/Windows.h"

#include <string>

#include "testing/PipeEcho.h"

namespace Testing {

// A bare message-mode pipe server for the benchmarks: every message it reads is answered with
// the same reply, with plain blocking Win32 calls and one thread per connection. It shows
// what the pipe itself costs, with nothing of ours on the server's side.
//
// The accept loop runs on a thread of its own; each connection's thread copies the reply and
// ends when its client leaves, so connections may outlive the echo object.
class MessageEcho : public PipeEcho
{
public:
    // name is the full pipe path; nothing opens yet.
    MessageEcho(const std::wstring& name, const std::string& reply);
    // Runs Stop first: the accept loop calls into this object.
    ~MessageEcho();

protected:
    DWORD AcceptLoop() override;

private:
    static DWORD WINAPI Serve(void* connection);
};

}  // namespace Testing

#endif  // TESTING_MESSAGEECHO_H
