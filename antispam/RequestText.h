#ifndef ANTISPAM_REQUESTTEXT_H
#define ANTISPAM_REQUESTTEXT_H

#include <cstdint>

#include "core/String.h"

namespace Tollbeck {
namespace Antispam {

// How the anti-spam pipe reads a request, which any local user may write: a session
// command or an RFC 822 message, and a header of the message. Text rules only, apart from
// the pipe, so that they can be tried on their own (fuzz/antispam.cpp). Static only.
class RequestText
{
public:
    RequestText() = delete;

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
};

}  // namespace Antispam
}  // namespace Tollbeck

#endif  // ANTISPAM_REQUESTTEXT_H
