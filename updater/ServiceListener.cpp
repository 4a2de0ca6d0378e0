/*
 * Configures the shared pipe server for the updater. The constructor passes PipeListener the name
 * (the updater's when null), the read size, the request budget and the budget wait. Its hooks make
 * one ServiceClient per accepted pipe over this listener and service, print the listening line,
 * and log a terminated disposal thread's text to the service as an ERROR_TIMEOUT error.
 */
#include "updater/ServiceListener.h"

#include <cstdio>

#include "core/win32/ThreadPool.h"
#include "protocol/PipeNames.h"
#include "updater/Service.h"
#include "updater/ServiceClient.h"

namespace Tollbeck {
namespace Updater {

ServiceListener::ServiceListener(Service* service, const wchar_t* pipeName, DWORD budgetWaitMilliseconds)
    : PipeListener(pipeName != nullptr ? pipeName : PipeNames::Updater, ReadSize, MakeHooks(this, service),
                   PipeSettings(), Core::Win32::ThreadPool::DefaultMaximum(), RequestBudget,
                   budgetWaitMilliseconds)
{
}

ServiceListener::~ServiceListener()
{
    // The clients hold this listener as theirs: they are ended before it goes.
    Stop();
}

int ServiceListener::Listen(NameTaken* taken)
{
    // Start's bool becomes 1 or 0.
    return Start(taken) ? 1 : 0;
}

PipeListener::Hooks ServiceListener::MakeHooks(ServiceListener* listener, Service* service)
{
    Hooks hooks;
    hooks.createConnection = [listener, service](Core::Net::NamedPipe* pipe) {
        return new ServiceClient(pipe, listener, service);
    };
    hooks.listening = [](const wchar_t* pipeName) { printf("Listening on %ls\r\n", pipeName); };
    hooks.threadTerminated = [service](const Core::UnicodeString& text) {
        service->LogError(ERROR_TIMEOUT, Core::String(text.data));
    };
    return hooks;
}

}  // namespace Updater
}  // namespace Tollbeck
