#include "coordinator/Listener.h"

#include "core/win32/Windows.h"

#include <cstdio>
#include <memory>
#include <new>

#include "coordinator/Client.h"
#include "core/AsyncCallback.h"
#include "core/Exception.h"
#include "core/IAsyncResult.h"
#include "core/IDisposable.h"
#include "core/MutexLock.h"
#include "core/NamedPipeException.h"
#include "core/String.h"
#include "core/net/NamedPipe.h"

namespace Tollbeck {
namespace Service {

const wchar_t Listener::DefaultPipeName[] = L"\\\\.\\pipe\\Vantrel Mail Service";

// An accepted instance that no client took. Its destructor waits for the pipe's callbacks,
// the accept completion that retired it included, so only the disposal thread may run it.
class Listener::RetiredPipe : public Core::IDisposable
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

Listener::Listener(ISessionLogin* service, const wchar_t* name)
    : service(service), openHook(nullptr), openHookContext(nullptr), stopping(false), pipe(nullptr)
{
    pipeName = name != nullptr ? name : DefaultPipeName;
}

Listener::~Listener()
{
    Core::Net::NamedPipe* waiting;
    {
        Core::MutexLock guard(listenerLock);
        stopping = true;
        waiting = pipe;
        pipe = nullptr;
    }
    // Outside the lock: deletion waits for an accept completion, which may wait for the lock.
    delete waiting;
    DisposeAll();
}

bool Listener::Start()
{
    Core::MutexLock guard(listenerLock);
    if (stopping || pipe != nullptr)
        return false;
    try {
        pipe = OpenInstance();
    } catch (const Core::NamedPipeException&) {
        return false;
    } catch (const Core::Exception&) {
        return false;
    } catch (...) {
        return false;
    }
    printf("Listening on %ls\r\n", pipeName.data);
    return true;
}

void Listener::AcceptCallback(Core::IAsyncResult* result)
{
    static_cast<Listener*>(result->AsyncState())->OnAccept_(result);
}

Core::Net::NamedPipe* Listener::OpenInstance()
{
    for (int attempt = 1;; ++attempt) {
        std::unique_ptr<Core::Net::NamedPipe> next(new Core::Net::NamedPipe(Core::String(pipeName.data)));
        try {
            if (openHook != nullptr)
                openHook(next.get(), false, openHookContext);
            // The completion may run before this returns; it waits for listenerLock, held by
            // the caller.
            next->BeginAccept(Core::AsyncCallback(AcceptCallback), this);
            if (openHook != nullptr)
                openHook(next.get(), true, openHookContext);
            return next.release();
        } catch (const Core::NamedPipeException& e) {
            // ERROR_NO_DATA: a client connected and closed before the instance began waiting.
            // Giving up would leave no instance, so any local user could end the service's
            // accepting with one well-timed connection; a fresh instance serves the next one.
            if (e.ErrorCode() != ERROR_NO_DATA || attempt >= MaxOpenAttempts)
                throw;
        }
    }
}

void Listener::OnAccept_(Core::IAsyncResult* result)
{
    Core::Net::NamedPipe* retired = nullptr;
    RetiredPipe* holder = nullptr;
    {
        Core::MutexLock guard(listenerLock);
        // The destructor has taken the instance and deletes it once this returns.
        if (stopping || pipe == nullptr)
            return;
        Core::Net::NamedPipe* accepted = pipe;
        pipe = nullptr;

        // Hand-over.
        Client* client = nullptr;
        try {
            accepted->EndAccept(result);
            client = new Client(accepted, this, service);
        } catch (const Core::NamedPipeException&) {
        } catch (const Core::Exception&) {
        } catch (...) {
        }
        if (client != nullptr) {
            if (!Add(client)) {
                // Only when the disposal thread cannot start. Deleting the client here would
                // wait for this very callback, so it is closed and left.
                client->Dispose();
            }
        } else {
            // Taken by the disposal thread under the lock, so a stop that follows still finds it.
            holder = new (std::nothrow) RetiredPipe(accepted);
            if (holder != nullptr && Add(holder)) {
                retired = accepted;
            } else {
                if (holder != nullptr)
                    holder->Release();
                delete holder;
                holder = nullptr;
                // Left undeleted for the same reason as above, but closed below.
                retired = accepted;
            }
        }

        // Re-arm.
        try {
            pipe = OpenInstance();
        } catch (const Core::NamedPipeException&) {
        } catch (const Core::Exception&) {
        } catch (...) {
        }
    }

    // Outside the lock, as every Close.
    if (retired != nullptr) {
        retired->Close();
        if (holder != nullptr)
            Dispose(holder);
    }
}

}  // namespace Service
}  // namespace Tollbeck
