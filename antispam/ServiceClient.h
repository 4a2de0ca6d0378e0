#ifndef ANTISPAM_SERVICECLIENT_H
#define ANTISPAM_SERVICECLIENT_H

#include <cstdint>
#include <memory>

#include "core/String.h"
#include "outside/junksieve/Rfc822Classifier.h"
#include "protocol/PipeConnection.h"

namespace Core {
namespace Net {
class NamedPipe;
}  // namespace Net
}  // namespace Core

namespace Tollbeck {
namespace Antispam {

class Junkwatch;
class ServiceListener;

// One connection to the anti-spam pipe: reads one request at a time, a session command
// ("ClientSessionID=<decimal>") or an RFC 822 message, and answers it with one pipe
// message of plain text: "OK", "ERR", a result block or an error block. A message over
// RequestLimit is read to its end, dropped and answered "Error\r\nMessage too large"; one
// within it that waited past the budget's bound for room is read to its end, dropped and
// answered "Error\r\nService busy" (BusyText).
//
// Every request runs on a thread-pool thread under the pipe's operation lock, so one
// connection handles one request at a time (and its classifier is never shared), while
// connections run in parallel. A request that fails costs only its answer; the connection
// ends when the next read cannot begin ("... in ServiceClient::OnRead_() ... Disposing the
// pipe"), and the listener's disposal thread deletes it ("Client deleted (<address>)").
class ServiceClient : public PipeConnection
{
public:
    // The most bytes gathered for one request.
    static constexpr uint32_t RequestLimit = 32u * 1024 * 1024;
    // The error text of a message refused for want of room: the client may send it again.
    static const char BusyText[];  // "Service busy"

    // pipe is accepted and connected and becomes the client's once the first read has
    // begun; listener and service are not owned and outlive the client. Throws what
    // beginning the first read throws (the pipe then stays the caller's).
    ServiceClient(Core::Net::NamedPipe* pipe, ServiceListener* listener, Junkwatch* service);
    // Blocks: ends the connection first (waiting for a request under way), then prints
    // "Client deleted (<address>)" and deletes the classifier.
    ~ServiceClient() override;

    // Classifies the message and answers with the result block (then counts it in the
    // service's statistics) or the error block; the idle countdown starts again once the
    // request is over and nothing else is in flight.
    // Prints "Classifying...", the outcome and "Wrote <n> bytes "<subject>"". A pipe failure
    // while answering is printed and thrown again as a NamedPipeException, any other Core
    // exception as a Core::Exception; the message then has no answer.
    void ClassifyMessage(Core::String& text);

    // The value of the header name in the message's header block (RequestText::GetHeader):
    // the Subject of the log line.
    static bool GetHeader(const Core::String& text, const Core::String& name, Core::String& value);

    // The answer to a classified message, "Result\r\n0x%08X\r\n%.1f\r\n%s\r\n%.1f\r\n%s":
    // result, score, version, threshold and report (last, with line breaks of its own),
    // fetched from the classifier in the order version, report, threshold, score, result.
    // Numbers print with '.'. False when the text cannot be allocated.
    static bool FormatResult(const Rfc822Classifier& classifier, Core::String& answer);
    // The answer to a failed classification: "Error\r\n" and the error text.
    static bool FormatError(const Core::String& errorText, Core::String& answer);

private:
    // The service's idle countdown is held from a request's first bytes until it is over
    // (or the connection ends).
    void OnRequestBegun_() override;
    void OnRequestEnded_() override;
    Next OnRequest_(Core::String& request) override;
    Next OnRequestTooLarge_(uint64_t length) override;
    Next OnRequestBusy_(uint64_t length) override;
    // A request that could not be gathered costs only itself: the next read follows.
    Next OnReceiveFailed_(const Core::Exception* error) override;
    // The next read could not begin: prints the failure by kind.
    void OnStopping_(const Core::Exception* error) override;

    // One pipe message of exactly the text's bytes; answers the count written.
    uint32_t Write(const Core::String& text);

    Junkwatch* service;  // not owned: outlives the client
    // Used by the request hooks only, one at a time (the pipe's operation lock).
    uint32_t sessionId;  // 0xFFFFFFFF until a session command sets it
    // The request under way is a message to classify: its end restarts the countdown.
    bool restartCountdown;
    // Made at the first message with the session id of that moment; kept for the connection.
    std::unique_ptr<Rfc822Classifier> classifier;
};

}  // namespace Antispam
}  // namespace Tollbeck

#endif  // ANTISPAM_SERVICECLIENT_H
