#ifndef ANTISPAM_SERVICECLIENT_H
#define ANTISPAM_SERVICECLIENT_H

#include <cstdint>

#include "core/String.h"
#include "outside/junksieve/Rfc822Classifier.h"

namespace Tollbeck {
namespace Antispam {

// One connection to the anti-spam pipe: reads one request at a time, a session command
// ("ClientSessionID=<decimal>") or an RFC 822 message, and answers it with one pipe
// message of plain text: "OK", "ERR", a result block or an error block.
class ServiceClient
{
public:
    // Whether the request is a session command: it begins with "ClientSessionID=", in any
    // letter case.
    static bool IsSessionCommand(const Core::String& request);
    // The id of a session command: the text after its first '=', read as the C library's
    // strtoul reads base 10 (a blank before the digits and a sign are taken: "-1" gives
    // 4294967295). False, id untouched, when that text is empty or not read whole (a CR LF
    // after the digits, a letter, a NUL).
    static bool ParseSessionId(const Core::String& request, uint32_t& id);

    // The value of the header name in the text's header block (up to the first empty
    // line): after "name:" (name ignoring case) and one blank, up to the first CR LF that
    // does not fold the header onto a further line. Folded lines stay as they are, with
    // their CR LF and leading blank or tab. False, with value empty, when the header block
    // holds no such header: a line of the body never counts.
    static bool GetHeader(const Core::String& text, const Core::String& name, Core::String& value);

    // The answer to a classified message, "Result\r\n0x%08X\r\n%.1f\r\n%s\r\n%.1f\r\n%s":
    // result, score, version, threshold and report (last, with line breaks of its own),
    // fetched from the classifier in the order version, report, threshold, score, result.
    // Numbers print with '.'. False when the text cannot be allocated.
    static bool FormatResult(const Rfc822Classifier& classifier, Core::String& answer);
    // The answer to a failed classification: "Error\r\n" and the error text.
    static bool FormatError(const Core::String& errorText, Core::String& answer);
};

}  // namespace Antispam
}  // namespace Tollbeck

#endif  // ANTISPAM_SERVICECLIENT_H
