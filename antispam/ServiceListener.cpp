/*
 * Builds the anti-spam pipe listener on the shared PipeListener by giving it hooks. Each accepted
 * pipe becomes a ServiceClient bound to this listener and the Junkwatch service. The listening and
 * accept-failure hooks print lines to stdout, and a terminated disposal thread is logged through
 * the service. Listen and the destructor forward to Start and Stop.
 */
#include "antispam/ServiceListener.h"

#include <cstdio>

#include "antispam/Junkwatch.h"
#include "antispam/ServiceClient.h"
#include "core/Exception.h"
#include "core/NamedPipeException.h"

namespace Tollbeck {
namespace Antispam {

namespace {

// One line by the kind of failure; the method is named OnConnecion_ in every line.
void PrintFailure(PipeListener::Step step, const Core::Exception* error)
{
    // With no exception object there is no message, so only the general line is printed.
    if (error == nullptr) {
        printf("General Exception during BeginWaitForConnection()\r\n");
        return;
    }
    const bool pipeError = dynamic_cast<const Core::NamedPipeException*>(error) != nullptr;
    // A HandOver failure omits the BeginWaitForConnection wording, which every other step's line
    // includes.
    if (step == PipeListener::Step::HandOver)
        printf(pipeError ? "NamedPipeException in ServiceListener::OnConnecion_ %s\r\n"
                         : "Exception in ServiceListener::OnConnecion_ %s\r\n",
               error->Message().CStr());
    else
        printf(
            pipeError
                ? "NamedPipeException during BeginWaitForConnection() in ServiceListener::OnConnecion_ %s\r\n"
                : "Exception during BeginWaitForConnection() in ServiceListener::OnConnecion_ %s\r\n",
            error->Message().CStr());
}

}  // namespace

// MakeHooks runs before the base exists, but it only captures this; the hooks use it later, once
// connections arrive.
ServiceListener::ServiceListener(Junkwatch* service, const wchar_t* pipeName, DWORD budgetWaitMilliseconds)
    : PipeListener(pipeName, ReadSize, MakeHooks(this, service), PipeSettings(), 0, RequestBudget,
                   budgetWaitMilliseconds)
{
}

ServiceListener::~ServiceListener()
{
    Stop();
}

bool ServiceListener::Listen(NameTaken* taken)
{
    return Start(taken);
}

PipeListener::Hooks ServiceListener::MakeHooks(ServiceListener* listener, Junkwatch* service)
{
    Hooks hooks;
    hooks.createConnection = [listener, service](Core::Net::NamedPipe* pipe) -> Core::IDisposable* {
        return new ServiceClient(pipe, listener, service);
    };
    hooks.listening = [](const wchar_t* pipeName) { printf("Listening on %ls\r\n", pipeName); };
    hooks.failed = PrintFailure;
    // The listener passes the text it prints, and the service's LogError records it with
    // ERROR_TIMEOUT as its number.
    hooks.threadTerminated = [service](const Core::UnicodeString& text) {
        service->LogError(ERROR_TIMEOUT, text);
    };
    return hooks;
}

}  // namespace Antispam
}  // namespace Tollbeck
