#include "updater/ServiceClient.h"

#include "core/win32/Windows.h"

#include <cstdio>

#include "core/Exception.h"
#include "core/NamedPipeException.h"
#include "core/Win32Exception.h"
#include "core/net/NamedPipe.h"
#include "updater/InstallRequest.h"
#include "updater/Service.h"
#include "updater/ServiceListener.h"

namespace Tollbeck {
namespace Updater {

namespace {

// The code of a request for a package not named ".msi" (the install leaves the code as it
// finds it): ERROR_INSTALL_PACKAGE_INVALID, with an empty message.
const uint32_t NotAPackageCode = 1620;

}  // namespace

ServiceClient::ServiceClient(Core::Net::NamedPipe* pipe, ServiceListener* listener, Service* service)
    : PipeConnection(pipe, listener, ServiceListener::RequestLimit, OverLimit::CloseConnection,
                     listener->GetBudget()),
      service(service)
{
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
    return FormatInstallResult(Core::String::Format("Error:%d:%s", static_cast<int>(ERROR_BUSY),
                                                    Core::Win32Exception(ERROR_BUSY).Message().CStr()));
}

Core::String ServiceClient::Answer(Service& service, const Core::String& request)
{
    Core::String path;
    if (!InstallRequest::Parse(request, path))
        return Core::String("Error:UnknowCommand");
    // UNC, device and relative paths never reach the signature check or the installer.
    if (path.Length() > 0 && !InstallRequest::IsAcceptablePath(path))
        return FormatInstallResult(Core::String::Format("Error:%d:", static_cast<int>(ERROR_BAD_PATHNAME)));
    uint32_t code = NotAPackageCode;
    Core::String message;
    if (service.InstallPackage(path, code, message))
        return FormatInstallResult("OK");
    return FormatInstallResult(Core::String::Format("Error:%d:%s", static_cast<int>(code), message.CStr()));
}

PipeConnection::Next ServiceClient::OnRequest_(Core::String& request)
{
    const Core::String answer = Answer(*service, request);
    if (answer.Length() > 0)
        GetPipe()->Write(reinterpret_cast<const uint8_t*>(answer.data), 0,
                         static_cast<uint32_t>(answer.Length()));
    return Next::ReadNext;
}

PipeConnection::Next ServiceClient::OnRequestBusy_(uint64_t length)
{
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
