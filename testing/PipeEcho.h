#ifndef TESTING_PIPEECHO_H
#define TESTING_PIPEECHO_H

#include "core/win32/Windows.h"

#include <string>

namespace Testing {

// What the benchmarks' bare message-mode echoes share: a pipe name, the one reply every
// message gets, and an accept loop on a thread of its own that Stop ends. How a connection
// is served is the derived echo's (MessageEcho, ThreadPoolEcho).
//
// The accept loop calls into the derived object, so each derived destructor runs Stop first.
class PipeEcho
{
public:
    PipeEcho(const PipeEcho&) = delete;
    PipeEcho& operator=(const PipeEcho&) = delete;

    // Starts the accept loop; false when its thread cannot be made or it already runs.
    bool Start();
    // Takes no further connection and waits (at most 10 s) for the accept loop to end;
    // connections already made go on until their clients leave.
    void Stop();

    const std::wstring& Name() const { return name; }

protected:
    // name is the full pipe path; nothing opens yet.
    PipeEcho(const std::wstring& name, const std::string& reply);
    // Stops too, though by then the derived part is gone: its own destructor must stop first.
    ~PipeEcho();

    // Creates and connects pipe instances until Stopping; runs on the acceptor thread.
    virtual DWORD AcceptLoop() = 0;

    bool Stopping() const { return stopping != 0; }
    const std::string& Reply() const { return reply; }

private:
    static DWORD WINAPI RunAcceptLoop_(void* echo);

    const std::wstring name;
    const std::string reply;
    volatile LONG stopping;  // set once by Stop; read by the accept loop
    HANDLE acceptor;         // owned; null while not started
};

}  // namespace Testing

#endif  // TESTING_PIPEECHO_H
