/*
 * Serves one connection's requests on the pipe's pool thread. AnswerAtOnce sorts each request into
 * either an answer written back at once (an unknown command or a refused path) or a path to
 * install. An install is parked and queued with the service's installer. The installer's callback
 * formats the result with InstallAnswer and answers through the parked request. The base class
 * calls OnRequestBusy_, OnReceiveFailed_ and OnStopping_ for requests it could not gather or reads
 * it could not begin.
 */
#include "updater/ServiceClient.h"

#include "core/win32/Windows.h"

#include <cstdio>

#include "core/Exception.h"
#include "core/NamedPipeException.h"
#include "core/net/NamedPipe.h"
#include "protocol/ParkedRequest.h"
#include "updater/InstallRequest.h"
#include "updater/PackageInstaller.h"
#include "updater/Service.h"
#include "updater/ServiceListener.h"

namespace Tollbeck {
namespace Updater {

ServiceClient::ServiceClient(Core::Net::NamedPipe* pipe, ServiceListener* listener, Service* service)
    : PipeConnection(pipe, listener, ServiceListener::RequestLimit, OverLimit::CloseConnection,
                     listener->GetBudget()),
      service(service)
{
    // Begun last, once service is set, because OnRequest_ uses service for every install.
    BeginFirstRead();
}

ServiceClient::~ServiceClient()
{
    printf("%p ~ServiceClient\r\n", static_cast<void*>(this));
}

Core::String ServiceClient::FormatInstallResult(const Core::String& text)
{
    return Core::String::Format("InstallResult:%s", text.CStr());
}

Core::String ServiceClient::BusyAnswer()
{
    return InstallAnswer(false, PackageInstaller::BusyCode, PackageInstaller::BusyMessage());
}

Core::String ServiceClient::InstallAnswer(bool installed, uint32_t code, const Core::String& message)
{
    if (installed)
        return FormatInstallResult("OK");
    // The code is printed as a signed int: 1603 gives "InstallResult:Error:1603:text", and
    // 0xFFFFFFFF gives "InstallResult:Error:-1:".
    return FormatInstallResult(Core::String::Format("Error:%d:%s", static_cast<int>(code), message.CStr()));
}

bool ServiceClient::AnswerAtOnce(const Core::String& request, Core::String& answer, Core::String& path)
{
    if (!InstallRequest::Parse(request, path)) {
        answer = "Error:UnknowCommand";
        return true;
    }
    // UNC, device and relative paths never reach the signature check or the installer.
    if (path.Length() > 0 && !InstallRequest::IsAcceptablePath(path)) {
        // No message follows the code, so the answer is exactly "InstallResult:Error:161:".
        answer = FormatInstallResult(Core::String::Format("Error:%d:", static_cast<int>(ERROR_BAD_PATHNAME)));
        return true;
    }
    // A bare "Install" gives an empty path, which skips the path check above and is queued; the
    // signature check then refuses it, naming the empty path.
    return false;
}

PipeConnection::Next ServiceClient::OnRequest_(Core::String& request)
{
    Core::String answer;
    Core::String path;
    if (AnswerAtOnce(request, answer, path)) {
        GetPipe()->Write(reinterpret_cast<const uint8_t*>(answer.data), 0,
                         static_cast<uint32_t>(answer.Length()));
        // An immediate answer leaves the connection free to read its next request.
        return Next::ReadNext;
    }
    // The install waits its turn without a thread; the installing thread answers it (or this
    // one, at once, when the queue is full or the service stops).
    const std::shared_ptr<ParkedRequest> parked = Park();
    service->Installer().Enqueue(path, [parked](bool installed, uint32_t code, const Core::String& message) {
        const Core::String text = InstallAnswer(installed, code, message);
        parked->Answer(reinterpret_cast<const uint8_t*>(text.data), static_cast<uint32_t>(text.Length()));
    });
    return Next::Park;
}

PipeConnection::Next ServiceClient::OnRequestBusy_(uint64_t length)
{
    // length is not used: every busy request gets the same answer.
    const Core::String answer = BusyAnswer();
    GetPipe()->Write(reinterpret_cast<const uint8_t*>(answer.data), 0,
                     static_cast<uint32_t>(answer.Length()));
    return Next::ReadNext;
}

PipeConnection::Next ServiceClient::OnReceiveFailed_(const Core::Exception* error)
{
    return Next::ReadNext;
}

void ServiceClient::OnStopping_(const Core::Exception* error)
{
    // A pipe error prints its code and message; any other error prints its message, or "Unknown
    // exception" when error is null.
    const Core::NamedPipeException* pipeError = dynamic_cast<const Core::NamedPipeException*>(error);
    if (pipeError != nullptr)
        printf("NamedPipeException %d in ServiceClient::OnRead_()\r\n\t%sDisposing the pipe\r\n",
               static_cast<int>(pipeError->ErrorCode()), pipeError->Message().CStr());
    else
        printf("Exception in ServiceClient::OnRead_()\r\n\t%sDisposing the pipe\r\n",
               error != nullptr ? error->Message().CStr() : "Unknown exception\r\n");
}

}  // namespace Updater
}  // namespace Tollbeck
