/*
 * Builds the coordinator's pipe listener by filling PipeListener's hooks. Each accepted pipe
 * becomes a new Client bound to this listener and the login service. Start prints the pipe name. A
 * terminated disposal thread is logged only when a log was given, and a null name falls back to
 * the default pipe.
 */
#include "coordinator/Listener.h"

#include <cstdio>

#include "coordinator/Client.h"
#include "coordinator/ServiceLog.h"
#include "core/win32/ThreadPool.h"
#include "protocol/PipeNames.h"

namespace Tollbeck {
namespace Service {

const wchar_t* const Listener::DefaultPipeName = PipeNames::Coordinator;

Listener::Listener(ISessionLogin* service, const wchar_t* name, const PipeSettings& pipeSettings,
                   ServiceLog* serviceLog, DWORD budgetWaitMilliseconds)
    : PipeListener(name != nullptr ? name : DefaultPipeName, Client::ReadBufferSize,
                   MakeHooks(this, service, serviceLog), pipeSettings,
                   Core::Win32::ThreadPool::DefaultMaximum(), RequestBudget, budgetWaitMilliseconds)
{
}

Listener::~Listener()
{
    // The clients hold this listener as theirs: they are ended before it goes.
    Stop();
}

PipeListener::Hooks Listener::MakeHooks(Listener* listener, ISessionLogin* service, ServiceLog* serviceLog)
{
    Hooks hooks;
    // Both pointers are captured raw, so the listener and the service must outlive every Client;
    // the destructor's Stop ensures this for the listener.
    hooks.createConnection = [listener, service](Core::Net::NamedPipe* pipe) {
        return new Client(pipe, listener, service);
    };
    hooks.listening = [](const wchar_t* pipeName) { printf("Listening on %ls\r\n", pipeName); };
    // Without a log this hook is left unset.
    if (serviceLog != nullptr)
        hooks.threadTerminated = [serviceLog](const Core::UnicodeString& text) {
            serviceLog->LogServiceError(text);
        };
    return hooks;
}

}  // namespace Service
}  // namespace Tollbeck
