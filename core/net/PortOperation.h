#ifndef CORE_NET_PORTOPERATION_H
#define CORE_NET_PORTOPERATION_H

#include "core/win32/Windows.h"

namespace Core {
namespace Net {

// One overlapped call on a handle bound to a thread pool's completion port, as the port hands
// it back: the OVERLAPPED first, then who finishes it. Every kind of call on a pipe (an
// accept, a read, an answer's write) carries one, so the handle's one I/O callback hands each
// completion to its own finisher without knowing the kinds.
struct PortOperation
{
    // First: the port hands back its address. No event in it: with one, this Wine ties the
    // operation to the thread that began it and cancels it when that thread exits.
    OVERLAPPED overlapped;
    // Runs once, on the pool thread of the completion: error and bytes are the call's.
    void (*completed)(void* owner, DWORD error, DWORD bytes);
    void* owner;

    // The operation whose OVERLAPPED the port handed back.
    static PortOperation* FromOverlapped(void* overlapped) { return static_cast<PortOperation*>(overlapped); }
};

}  // namespace Net
}  // namespace Core

#endif  // CORE_NET_PORTOPERATION_H
