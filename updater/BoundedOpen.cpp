#include "updater/BoundedOpen.h"

#include "core/win32/Windows.h"

#include <memory>
#include <string>

namespace Tollbeck {
namespace Updater {

namespace {

// Shared by the caller and the opening thread; whichever finishes last frees it.
struct PendingOpen
{
    std::string path;
    DWORD access;
    DWORD share;
    DWORD flags;
    BoundedOpen::OpenFunction open;
    Core::Win32::ScopedHandle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE result = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    // Who keeps the result: Waiting until one side decides. Changed only by interlocked
    // compare-exchange, by the thread (Opened) or by the caller (Abandoned), once.
    volatile LONG state = Waiting;

    static constexpr LONG Waiting = 0;
    static constexpr LONG Opened = 1;
    static constexpr LONG Abandoned = 2;
};

// Opening threads alive, given up or not. Taken by Open before it makes a thread (given back
// when none is made), given back by the thread as its last act; interlocked only.
volatile LONG openingThreads = 0;

// Takes one of the MostThreads places; false when none is free.
bool TakeThreadPlace()
{
    for (;;) {
        const LONG alive = openingThreads;
        if (alive >= static_cast<LONG>(BoundedOpen::MostThreads))
            return false;
        if (InterlockedCompareExchange(&openingThreads, alive + 1, alive) == alive)
            return true;
    }
}

// The opening thread: owns one reference, given as a heap-held shared_ptr, and one place.
DWORD WINAPI OpenOnItsThread(void* parameter)
{
    const std::unique_ptr<std::shared_ptr<PendingOpen>> reference(
        static_cast<std::shared_ptr<PendingOpen>*>(parameter));
    PendingOpen& pending = **reference;
    const HANDLE opened = pending.open(pending.path.c_str(), pending.access, pending.share, nullptr,
                                       OPEN_EXISTING, pending.flags, nullptr);
    const DWORD error = opened == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    pending.result = opened;
    pending.error = error;
    // The caller gave up: nobody will take the handle, so it goes here.
    if (InterlockedCompareExchange(&pending.state, PendingOpen::Opened, PendingOpen::Waiting) ==
            PendingOpen::Abandoned &&
        opened != INVALID_HANDLE_VALUE)
        CloseHandle(opened);
    SetEvent(pending.done.Get());
    InterlockedDecrement(&openingThreads);
    return 0;
}

}  // namespace

Core::Win32::ScopedHandle BoundedOpen::Open(const Core::String& path, DWORD access, DWORD share, DWORD flags,
                                            uint32_t timeout, HANDLE quitEvent, uint32_t& error,
                                            OpenFunction open)
{
    error = 0;
    if (quitEvent != nullptr && WaitForSingleObject(quitEvent, 0) == WAIT_OBJECT_0) {
        error = ERROR_SERVICE_NOT_ACTIVE;
        return Core::Win32::ScopedHandle();
    }
    std::shared_ptr<PendingOpen> pending(new PendingOpen());
    pending->path = path.CStr();
    pending->access = access;
    pending->share = share;
    pending->flags = flags;
    pending->open = open != nullptr ? open : CreateFileA;
    if (!pending->done.IsValid()) {
        error = GetLastError();
        return Core::Win32::ScopedHandle();
    }
    std::unique_ptr<std::shared_ptr<PendingOpen>> reference(new std::shared_ptr<PendingOpen>(pending));
    if (!TakeThreadPlace()) {
        error = ThreadsHeldError;
        return Core::Win32::ScopedHandle();
    }
    const Core::Win32::ScopedHandle thread(
        CreateThread(nullptr, 0, OpenOnItsThread, reference.get(), 0, nullptr));
    if (!thread.IsValid()) {
        error = GetLastError();
        InterlockedDecrement(&openingThreads);
        return Core::Win32::ScopedHandle();
    }
    reference.release();  // the thread's now

    HANDLE handles[2] = {pending->done.Get(), quitEvent};
    const DWORD count = quitEvent != nullptr ? 2 : 1;
    const DWORD waited = WaitForMultipleObjects(count, handles, FALSE, timeout);
    uint32_t givenUp = 0;
    switch (waited) {
    case WAIT_OBJECT_0:  // the open ended, one way or the other
        break;
    case WAIT_OBJECT_0 + 1:
        givenUp = ERROR_SERVICE_NOT_ACTIVE;
        break;
    case WAIT_TIMEOUT:
        givenUp = WAIT_TIMEOUT;
        break;
    default:
        givenUp = GetLastError();
        break;
    }
    if (givenUp != 0) {
        // A create waiting on an oplock break is cancellable; what it then answers is its own error.
        CancelSynchronousIo(thread.Get());
        if (givenUp != ERROR_SERVICE_NOT_ACTIVE)
            WaitForMultipleObjects(count, handles, FALSE, CancelGrace);
        if (InterlockedCompareExchange(&pending->state, PendingOpen::Abandoned, PendingOpen::Waiting) ==
            PendingOpen::Waiting) {
            error = givenUp;
            return Core::Win32::ScopedHandle();
        }
        // It ended just now (the thread stores its result before it marks it Opened): ours.
    }
    if (pending->result == INVALID_HANDLE_VALUE)
        error = pending->error;
    return Core::Win32::ScopedHandle(pending->result);
}

bool BoundedOpen::IsGivenUp(uint32_t error)
{
    switch (error) {
    case WAIT_TIMEOUT:
    case ERROR_OPERATION_ABORTED:
    case ThreadsHeldError:
    case ERROR_SERVICE_NOT_ACTIVE:
        return true;
    default:
        return false;
    }
}

}  // namespace Updater
}  // namespace Tollbeck
