#ifndef TESTING_MESSAGEECHO_H
#define TESTING_MESSAGEECHO_H

#include "core/win32/Windows.h"

#include <string>

namespace Testing {

// A bare message-mode pipe server for the benchmarks: every message it reads is answered with
// the same reply, with plain blocking Win32 calls and one thread per connection. It shows
// what the pipe itself costs, with nothing of ours on the server's side.
//
// The accept loop runs on a thread of its own; each connection's thread copies the reply and
// ends when its client leaves, so connections may outlive the echo object.
class MessageEcho
{
public:
    // name is the full pipe path; nothing opens yet.
    MessageEcho(const std::wstring& name, const std::string& reply);
    // Runs Stop.
    ~MessageEcho();
    MessageEcho(const MessageEcho&) = delete;
    MessageEcho& operator=(const MessageEcho&) = delete;

    // Starts the accept loop; false when its thread cannot be made or it already runs.
    bool Start();
    // Takes no further connection and waits (at most 10 s) for the accept loop to end;
    // connections already made go on until their clients leave.
    void Stop();

    const std::wstring& Name() const { return name; }

private:
    static DWORD WINAPI AcceptLoop(void* echo);
    static DWORD WINAPI Serve(void* connection);

    const std::wstring name;
    const std::string reply;
    volatile LONG stopping;  // set once by Stop; read by the accept loop
    HANDLE acceptor;         // owned; null while not started
};

}  // namespace Testing

#endif  // TESTING_MESSAGEECHO_H
