/*
 * Serves one connection to the anti-spam pipe on top of PipeConnection, which gathers each request
 * and calls the hooks here. OnRequest_ sends session commands to RequestText and everything else
 * to ClassifyMessage. ClassifyMessage makes the per-connection classifier lazily, writes a result
 * or error block, and counts successes with the service. The begun and ended hooks bracket each
 * request for the service, and the restartCountdown flag carries between them whether the request
 * was a message.
 */
#include "antispam/ServiceClient.h"

#include <cstdio>

#include "antispam/Junkwatch.h"
#include "antispam/RequestText.h"
#include "antispam/ServiceListener.h"
#include "core/Exception.h"
#include "core/NamedPipeException.h"
#include "core/net/NamedPipe.h"

namespace Tollbeck {
namespace Antispam {

const char ServiceClient::BusyText[] = "Service busy";

// The budget belongs to the listener and is shared by its connections. sessionId starts at
// 0xFFFFFFFF, so a message sent before any session command is classified with that id.
ServiceClient::ServiceClient(Core::Net::NamedPipe* pipe, ServiceListener* listener, Junkwatch* service)
    : PipeConnection(pipe, listener, RequestLimit, OverLimit::ReadToEnd, listener->GetBudget()),
      service(service), sessionId(0xFFFFFFFF)
{
    BeginFirstRead();
}

ServiceClient::~ServiceClient()
{
    // The pipe goes first: its deletion waits for a request under way, which may still be
    // using the classifier.
    Dispose();
    printf("Client deleted (%p)\r\n", static_cast<void*>(this));
    classifier.reset();
}

PipeConnection::Next ServiceClient::OnRequest_(Core::String& request)
{
    if (RequestText::IsSessionCommand(request)) {
        uint32_t id = 0;
        // On a rejected command the local id is discarded and sessionId keeps its previous value.
        const bool accepted = RequestText::ParseSessionId(request, id);
        if (accepted)
            sessionId = id;
        // An accepted id does not reach a classifier that already exists, because the classifier
        // keeps the id it was made with.
        Write(accepted ? "OK" : "ERR");
    } else {
        ClassifyMessage(request);
    }
    return Next::ReadNext;
}

void ServiceClient::OnRequestBegun_()
{
    // Cleared for every request, so a session command ends with false; only ClassifyMessage sets
    // it.
    restartCountdown = false;
    service->RequestStarted();
}

void ServiceClient::OnRequestEnded_()
{
    service->RequestEnded(restartCountdown);
}

PipeConnection::Next ServiceClient::OnRequestTooLarge_(uint64_t length)
{
    // Nothing classified, nothing counted; the client is told rather than cut off.
    Core::String answer;
    // If the error text cannot be allocated, nothing is written and the client gets no answer for
    // that request.
    if (FormatError("Message too large", answer))
        Write(answer);
    return Next::ReadNext;
}

PipeConnection::Next ServiceClient::OnRequestBusy_(uint64_t length)
{
    // Nothing classified, nothing counted; told apart from a message that is too large.
    Core::String answer;
    if (FormatError(BusyText, answer))
        Write(answer);
    return Next::ReadNext;
}

PipeConnection::Next ServiceClient::OnReceiveFailed_(const Core::Exception* error)
{
    // The error is not looked at: the failed request is simply dropped.
    return Next::ReadNext;
}

void ServiceClient::OnStopping_(const Core::Exception* error)
{
    // Pipe errors are told apart so that their code can be printed as well as the message.
    const Core::NamedPipeException* pipeError = dynamic_cast<const Core::NamedPipeException*>(error);
    if (pipeError != nullptr)
        printf("NamedPipeException %d in ServiceClient::OnRead_()\r\n\t%sDisposing the pipe\r\n",
               static_cast<int>(pipeError->ErrorCode()), pipeError->Message().CStr());
    else if (error != nullptr)
        printf("Exception in ServiceClient::OnRead_()\r\n\t%sDisposing the pipe\r\n",
               error->Message().CStr());
    else
        printf("General Exception in ServiceClient::OnRead_()\r\n\tDisposing the pipe\r\n");
}

uint32_t ServiceClient::Write(const Core::String& text)
{
    // Only Length() bytes are sent, so no terminating NUL goes over the pipe.
    return GetPipe()->Write(reinterpret_cast<const uint8_t*>(text.CStr()), 0,
                            static_cast<uint32_t>(text.Length()));
}

void ServiceClient::ClassifyMessage(Core::String& text)
{
    // Only classified messages keep the service awake; session commands do not.
    restartCountdown = true;
    Core::String subject;
    // The result is ignored: without a Subject the value stays empty, and the log line shows "".
    GetHeader(text, "Subject", subject);
    if (!classifier)
        classifier.reset(new Rfc822Classifier(sessionId));

    try {
        printf("Classifying...\r\n");
        Core::String answer;
        uint32_t written = 0;
        // A return of zero means the classification failed; GetLastError then holds the reason.
        const unsigned int classified = classifier->Classify(text);
        if (classified != 0) {
            printf("Classify() succeeded! Writing result (score=%.1f)...\r\n", classifier->GetScore());
            if (!FormatResult(*classifier, answer))
                throw Core::Exception("Out of memory");
            written = Write(answer);
            // Counted only after Write has returned, so a message whose answer could not be
            // written throws first and is never counted.
            service->UpdateStatistics(classifier->GetResult());
        } else {
            printf("Classify() failed: %s\r\n", classifier->GetLastError().CStr());
            if (!FormatError(classifier->GetLastError(), answer))
                throw Core::Exception("Out of memory");
            written = Write(answer);
        }
        printf("Wrote %d bytes \"%s\"\r\n", static_cast<int>(written), subject.CStr());
    } catch (const Core::NamedPipeException& e) {
        printf("NamedPipeException %d in ServiceClient::ClassifyMessage()\r\n\t%s",
               static_cast<int>(e.ErrorCode()), e.Message().CStr());
        throw Core::NamedPipeException(e.ErrorCode(), e.Message());
    } catch (const Core::Exception& e) {
        printf("Exception in ServiceClient::ClassifyMessage()\r\n\t%s", e.Message().CStr());
        throw Core::Exception(e.Message());
    }
}

bool ServiceClient::GetHeader(const Core::String& text, const Core::String& name, Core::String& value)
{
    return RequestText::GetHeader(text, name, value);
}

bool ServiceClient::FormatResult(const Rfc822Classifier& classifier, Core::String& answer)
{
    const Core::String version = classifier.GetVersion();
    const Core::String& report = classifier.GetReport();
    const double threshold = classifier.GetThreshold();
    const double score = classifier.GetScore();
    const unsigned int result = static_cast<unsigned int>(classifier.GetResult());

    // Texts are appended, not formatted: the report has no bound and may hold anything.
    answer = Core::String::Format("Result\r\n0x%08X\r\n%.1f\r\n", result, score);
    const Core::String thresholdLine = Core::String::Format("\r\n%.1f\r\n", threshold);
    // An empty answer means Format could not allocate; the && chain stops at the first Append that
    // fails.
    return answer.Length() > 0 && answer.Append(version) && answer.Append(thresholdLine) &&
           answer.Append(report);
}

bool ServiceClient::FormatError(const Core::String& errorText, Core::String& answer)
{
    // With an empty error text the answer is just "Error\r\n".
    answer = "Error\r\n";
    return answer.Length() > 0 && answer.Append(errorText);
}

}  // namespace Antispam
}  // namespace Tollbeck
