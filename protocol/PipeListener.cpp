#include "protocol/PipeListener.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "core/AsyncCallback.h"
#include "core/Exception.h"
#include "core/IAsyncResult.h"
#include "core/IDisposable.h"
#include "core/MutexLock.h"
#include "core/NamedPipeException.h"
#include "core/String.h"
#include "core/net/NamedPipe.h"
#include "core/win32/ThreadPool.h"

namespace Tollbeck {

// An accepted instance that no connection took. Its destructor waits for the pipe's
// callbacks, the accept completion that retired it included, so only the disposal thread
// may run it.
class PipeListener::RetiredPipe : public Core::IDisposable
{
public:
    explicit RetiredPipe(Core::Net::NamedPipe* pipe) : pipe(pipe) {}
    ~RetiredPipe() override { delete pipe; }
    RetiredPipe(const RetiredPipe&) = delete;
    RetiredPipe& operator=(const RetiredPipe&) = delete;

    void Dispose() override { pipe->Close(); }

    // Gives the pipe back when the disposal thread did not take the holder.
    Core::Net::NamedPipe* Release()
    {
        Core::Net::NamedPipe* released = pipe;
        pipe = nullptr;
        return released;
    }

private:
    Core::Net::NamedPipe* pipe;  // owned
};

PipeListener::PipeListener(const wchar_t* name, uint32_t readSize, const Hooks& hooks,
                           const PipeSettings& pipeSettings, uint32_t maximumThreads, uint64_t budgetBytes,
                           DWORD budgetWaitMilliseconds)
    : readSize(readSize), hooks(hooks), pipeSettings(pipeSettings), lettingAnswersBeTaken(0),
      answersDeadline(0), stopping(false), pipe(nullptr)
{
    pipeName = name != nullptr ? name : L"";
    try {
        pool.reset(new Core::Win32::ThreadPool(
            maximumThreads != 0 ? maximumThreads : Core::Win32::ThreadPool::DefaultMaximum()));
    } catch (...) {
        // The process's pool serves all the same, only without the maximum.
    }
    if (budgetBytes != 0)
        budget.reset(
            new MessageBudget(budgetBytes, budgetWaitMilliseconds, pool ? pool->Environment() : nullptr));
}

PipeListener::~PipeListener()
{
    Stop();
}

bool PipeListener::Start(NameTaken* taken)
{
    NameTaken unasked;
    NameTaken& why = taken != nullptr ? *taken : unasked;
    why = NameTaken::No;
    std::vector<std::unique_ptr<Core::Net::NamedPipe>> failed;
    Core::MutexLock guard(listenerLock);
    if (stopping || pipe != nullptr)
        return false;
    // Another server on the name would take some of the clients, and each process would
    // keep its own counts. FILE_FLAG_FIRST_PIPE_INSTANCE says so on Windows; the mutex says so
    // where the flag is ignored, and also before any instance exists.
    const Core::UnicodeString mutexName = ServerMutexName(pipeName.data);
    Core::Win32::ScopedHandle mark(CreateMutexW(nullptr, FALSE, mutexName.data));
    const DWORD markError = GetLastError();
    if (!mark.IsValid() || markError == ERROR_ALREADY_EXISTS) {
        if (mark.IsValid() || markError == ERROR_ACCESS_DENIED) {
            why = NameTaken::MutexHeld;
            PrintServedElsewhere(pipeName.data);
        }
        return false;
    }
    // An instance made without the mutex (any local user may make one) is found here where
    // the flag below is ignored; on Windows the flag refuses it too.
    if (InstanceExists(pipeName.data)) {
        why = NameTaken::InstanceExists;
        PrintServedElsewhere(pipeName.data);
        return false;
    }
    try {
        pipe = OpenInstance(true, failed);
    } catch (const Core::NamedPipeException& e) {
        if (e.ErrorCode() == ERROR_ACCESS_DENIED) {
            why = NameTaken::FirstInstanceRefused;
            PrintServedElsewhere(pipeName.data);
        }
        return false;
    } catch (...) {
        return false;
    }
    serverMutex = std::move(mark);
    if (hooks.listening) {
        try {
            hooks.listening(pipeName.data);
        } catch (...) {
            // A line that could not be printed does not undo the start.
        }
    }
    return true;
}

void PipeListener::Stop()
{
    Core::Net::NamedPipe* waiting;
    {
        Core::MutexLock guard(listenerLock);
        stopping = true;
        waiting = pipe;
        pipe = nullptr;
    }
    // Connections first: a connection may hold a pool thread, and the waiting instance's
    // deletion may wait for an accept completion that needs one.
    DisposeAll();
    // Outside the lock: deletion waits for an accept completion, which may wait for the lock.
    delete waiting;
    Core::MutexLock guard(listenerLock);
    serverMutex.Reset();
}

void PipeListener::StopLettingAnswersBeTaken()
{
    answersDeadline = GetTickCount64() + AnswerTakingTime;
    InterlockedExchange(&lettingAnswersBeTaken, 1);
    Stop();
}

bool PipeListener::LetsAnswersBeTaken() const
{
    return AnswerTimeLeft() != 0;
}

DWORD PipeListener::AnswerTimeLeft() const
{
    // Each connection's flush is bounded by what is left: a crowd of clients that never read
    // holds the stop up for AnswerTakingTime in all, not each.
    if (lettingAnswersBeTaken == 0)
        return 0;
    const ULONGLONG now = GetTickCount64();
    return now < answersDeadline ? static_cast<DWORD>(answersDeadline - now) : 0;
}

Core::UnicodeString PipeListener::ThreadTerminatedText(const Core::IDisposable* object) const
{
    wchar_t ending[64];
    swprintf(ending, sizeof(ending) / sizeof(ending[0]), L" (it was ending connection %p)",
             static_cast<const void*>(object));
    std::wstring text = L"The disposal thread of ";
    text += pipeName.data != nullptr ? pipeName.data : L"";
    text += L" did not stop in time and was terminated";
    if (object != nullptr)
        text += ending;
    text += L".";
    Core::UnicodeString result;
    result = text.c_str();
    return result;
}

void PipeListener::OnThreadTerminated_(Core::IDisposable* object)
{
    const Core::UnicodeString text = ThreadTerminatedText(object);
    printf("%ls\r\n", text.data);
    if (!hooks.threadTerminated)
        return;
    try {
        hooks.threadTerminated(text);
    } catch (...) {
        // The stop goes on.
    }
}

bool PipeListener::AnotherServerListens(const wchar_t* pipeName)
{
    const Core::UnicodeString mutexName = ServerMutexName(pipeName);
    Core::Win32::ScopedHandle mark(OpenMutexW(SYNCHRONIZE, FALSE, mutexName.data));
    if (!mark.IsValid() && GetLastError() != ERROR_ACCESS_DENIED)
        return false;
    PrintServedElsewhere(pipeName);
    return true;
}

void PipeListener::PrintServedElsewhere(const wchar_t* pipeName)
{
    printf("Another server is listening on %ls\r\n", pipeName);
}

bool PipeListener::InstanceExists(const wchar_t* pipeName)
{
    // 1 ms, not 0: 0 would wait for the pipe's own default time-out. No instance at all is
    // ERROR_FILE_NOT_FOUND; a listening one answers TRUE, busy ones ERROR_SEM_TIMEOUT. No
    // connection is made, so whoever holds the instance sees nothing.
    if (WaitNamedPipeW(pipeName, 1))
        return true;
    const DWORD error = GetLastError();
    return error == ERROR_SEM_TIMEOUT || error == ERROR_PIPE_BUSY;
}

Core::UnicodeString PipeListener::NameTakenText(const wchar_t* pipeName, NameTaken taken,
                                                const wchar_t* consequence)
{
    std::wstring text = L"Another server is listening on ";
    text += pipeName != nullptr ? pipeName : L"";
    switch (taken) {
    case NameTaken::No:
        break;
    case NameTaken::MutexHeld:
        text += L": its server mutex ";
        text += ServerMutexName(pipeName).data;
        text += L" is held by another process.";
        break;
    case NameTaken::InstanceExists:
        text += L": an instance of the pipe was made by another process.";
        break;
    case NameTaken::FirstInstanceRefused:
        text += L": the system refused its first instance (another process has one).";
        break;
    }
    if (consequence != nullptr) {
        text += L" ";
        text += consequence;
    }
    Core::UnicodeString result;
    result = text.c_str();
    return result;
}

Core::UnicodeString PipeListener::ServerMutexName(const wchar_t* pipeName)
{
    std::wstring name = L"Global\\";
    for (const wchar_t* at = pipeName; at != nullptr && *at != L'\0'; ++at)
        name += *at == L'\\' ? L'/' : *at;
    Core::UnicodeString text;
    text = name.c_str();
    return text;
}

void PipeListener::AcceptCallback(Core::IAsyncResult* result)
{
    static_cast<PipeListener*>(result->AsyncState())->OnAccept_(result);
}

Core::Net::NamedPipe* PipeListener::OpenInstance(bool first,
                                                 std::vector<std::unique_ptr<Core::Net::NamedPipe>>& failed)
{
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<Core::Net::NamedPipe> next(new Core::Net::NamedPipe(
            Core::String(pipeName.data), readSize, pipeSettings.calls, first,
            pool ? pool->Environment() : nullptr, pipeSettings.timeouts, pipeSettings.observer));
        try {
            // The completion may run before this returns; it waits for listenerLock, held by
            // the caller.
            next->BeginAccept(Core::AsyncCallback(AcceptCallback), this);
            return next.release();
        } catch (const Core::NamedPipeException& e) {
            // ERROR_NO_DATA: a client connected and closed before the instance began waiting.
            // Giving up would leave no instance, so any local user could end the service's
            // accepting with one well-timed connection; a fresh instance serves the next one.
            if (e.ErrorCode() == ERROR_NO_DATA && attempt < MaxOpenAttempts) {
                // Its accept never started, so its deletion waits for no callback; and it goes
                // before the retry, which as a first instance could not be made beside it.
                next.reset();
                continue;
            }
            // Deleted by the caller outside listenerLock: deletion closes the instance.
            failed.push_back(std::move(next));
            throw;
        } catch (...) {
            failed.push_back(std::move(next));
            throw;
        }
    }
}

void PipeListener::ReportFailure(Step step)
{
    if (!hooks.failed)
        return;
    try {
        try {
            throw;
        } catch (const Core::Exception& e) {
            hooks.failed(step, &e);
        } catch (...) {
            hooks.failed(step, nullptr);
        }
    } catch (...) {
        // A hook's own failure stays here: the accept completion goes on.
    }
}

void PipeListener::OnAccept_(Core::IAsyncResult* result)
{
    // What has to be closed, collected under the lock and closed after it.
    Core::Net::NamedPipe* toClose = nullptr;
    RetiredPipe* holder = nullptr;
    std::vector<std::unique_ptr<Core::Net::NamedPipe>> failed;
    {
        Core::MutexLock guard(listenerLock);
        // Stop has taken the instance and deletes it once this returns.
        if (stopping || pipe == nullptr)
            return;
        Core::Net::NamedPipe* accepted = pipe;
        pipe = nullptr;

        // Hand-over.
        Core::IDisposable* connection = nullptr;
        try {
            accepted->EndAccept(result);
            connection = hooks.createConnection(accepted);
        } catch (...) {
            ReportFailure(Step::HandOver);
        }
        if (connection != nullptr) {
            if (!Add(connection)) {
                // Only once DisposeAll has begun or when the disposal thread cannot start.
                // Deleting the connection here would wait for this very callback (it owns the
                // accepted pipe), so its pipe is closed below and the object left.
                toClose = accepted;
            }
        } else {
            // Taken by the disposal thread under the base's lock, so a Stop that follows
            // still finds it.
            holder = new (std::nothrow) RetiredPipe(accepted);
            if (holder == nullptr || !Add(holder)) {
                if (holder != nullptr)
                    holder->Release();
                delete holder;
                holder = nullptr;
            }
            toClose = accepted;
        }

        // Re-arm.
        try {
            pipe = OpenInstance(false, failed);
        } catch (...) {
            ReportFailure(Step::Rearm);
        }
    }

    // Outside the lock, as every Close.
    if (toClose != nullptr) {
        toClose->Close();
        if (holder != nullptr)
            Dispose(holder);
    }
}

}  // namespace Tollbeck
