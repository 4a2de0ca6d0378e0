#ifndef TESTING_ANTISPAMPIPEHOST_H
#define TESTING_ANTISPAMPIPEHOST_H

// Test-only, header-only (it needs the anti-spam library, which only the anti-spam tests link).

#include "core/win32/Windows.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "antispam/Junkwatch.h"
#include "antispam/ServiceListener.h"
#include "core/ManualResetEvent.h"
#include "core/Mutex.h"
#include "core/MutexLock.h"
#include "testing/ScratchMachineKey.h"

namespace Testing {

// The anti-spam service's listener as it is, counting the connections handed to it for
// disposal, so a test can wait for a connection's end instead of guessing.
class ObservedServiceListener : public Tollbeck::Antispam::ServiceListener
{
public:
    ObservedServiceListener(Tollbeck::Antispam::Junkwatch* service, const wchar_t* pipeName,
                            DWORD budgetWaitMilliseconds = Tollbeck::MessageBudget::DefaultWaitMilliseconds)
        : ServiceListener(service, pipeName, budgetWaitMilliseconds), disposals(0), disposed(false)
    {
    }
    // The override below reaches into this object: stop before it goes.
    ~ObservedServiceListener() override { Stop(); }

    void Dispose(Core::IDisposable* object) override
    {
        {
            Core::MutexLock guard(lock);
            ++disposals;
        }
        disposed.Set();
        ServiceListener::Dispose(object);
    }

    // Waits until count connections have asked for their end, for at most milliseconds.
    bool WaitForDisposals(int count, DWORD milliseconds)
    {
        const ULONGLONG deadline = GetTickCount64() + milliseconds;
        for (;;) {
            {
                Core::MutexLock guard(lock);
                if (disposals >= count)
                    return true;
                disposed.Reset();
            }
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline || !disposed.WaitOne(static_cast<int32_t>(deadline - now)))
                return Disposals() >= count;
        }
    }
    int Disposals()
    {
        Core::MutexLock guard(lock);
        return disposals;
    }

private:
    Core::Mutex lock;
    int disposals;  // guarded by lock
    Core::ManualResetEvent disposed;
};

// A Junkwatch on a scratch machine key serving a pipe of the test's own
// ("\\.\pipe\Vantrel Quenfold Test-<pid>-<name>"), without registering anywhere. A message
// waits at most budgetWaitMilliseconds for room in the budget.
class AntispamPipeHost
{
public:
    explicit AntispamPipeHost(const std::string& name, DWORD idleTimeout = 0,
                              DWORD budgetWaitMilliseconds = Tollbeck::MessageBudget::DefaultWaitMilliseconds)
        : machine(name),
          pipeName(L"\\\\.\\pipe\\Vantrel Quenfold Test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::wstring(name.begin(), name.end()))
    {
        if (idleTimeout != 0) {
            EXPECT_TRUE(
                machine.PutDword("SOFTWARE\\Vantrel\\Quenfold\\Antispam", "IdleTimeout", idleTimeout));
        }
        Tollbeck::Antispam::Junkwatch::Settings settings;
        settings.machine = &machine.Root();
        settings.pipeName = pipeName.c_str();
        service.reset(new Tollbeck::Antispam::Junkwatch(settings));
        listener.reset(new ObservedServiceListener(service.get(), pipeName.c_str(), budgetWaitMilliseconds));
    }
    // The listener goes first, as in the service.
    ~AntispamPipeHost()
    {
        listener.reset();
        service.reset();
    }
    AntispamPipeHost(const AntispamPipeHost&) = delete;
    AntispamPipeHost& operator=(const AntispamPipeHost&) = delete;

    bool Listen() { return listener->Listen(); }
    // Deletes the listener: every connection ends.
    void StopListening() { listener.reset(); }

    const std::wstring& PipeName() const { return pipeName; }
    Tollbeck::Antispam::Junkwatch& Service() { return *service; }
    ObservedServiceListener& Listener() { return *listener; }
    const ScratchMachineKey& Machine() const { return machine; }

private:
    ScratchMachineKey machine;
    std::wstring pipeName;
    std::unique_ptr<Tollbeck::Antispam::Junkwatch> service;
    std::unique_ptr<ObservedServiceListener> listener;
};

}  // namespace Testing

#endif  // TESTING_ANTISPAMPIPEHOST_H
