/*
 * Table-driven checks of RequestText's two text rules. Each row of the first table goes through
 * both IsSessionCommand and ParseSessionId on the same bytes, so the prefix match and the id are
 * checked separately. Each row of the second table goes through GetHeader, with the expected flag
 * and value side by side.
 */
#include "antispam/RequestText.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/CoreStringText.h"

namespace {

using Testing::CoreStringText;
using Tollbeck::Antispam::RequestText;

// "a message" fails both checks: the prefix must begin the request, and the text after its first
// '=' is "1\r\n\r\n", which strtoul does not read to the end.
TEST(RequestTextTest, SessionCommandsAreReadAsStrtoulReadsThem)
{
    // A row is a request and the outcome expected from it: whether it is a session command,
    // whether its id is accepted, and the id when it is.
    static const struct
    {
        const char* label;
        std::string request;
        bool command;
        bool accepted;
        uint32_t id;
    } rows[] = {
        {"plain", "ClientSessionID=42", true, true, 42},
        {"lower-case prefix", "clientsessionid=7", true, true, 7},
        {"nothing after the sign", "ClientSessionID=", true, false, 0},
        {"a letter after the digits", "ClientSessionID=12a", true, false, 0},
        {"a blank before the digits", "ClientSessionID= 5", true, true, 5},
        {"minus one", "ClientSessionID=-1", true, true, 4294967295u},
        {"a plus sign", "ClientSessionID=+9", true, true, 9},
        {"a line break after the digits", "ClientSessionID=12\r\n", true, false, 0},
        {"a NUL after the digits",
         std::string("ClientSessionID=12\0"
                     "3",
                     20),
         true, false, 0},
        {"largest id", "ClientSessionID=4294967295", true, true, 4294967295u},
        {"too large saturates", "ClientSessionID=99999999999", true, true, 4294967295u},
        {"only blanks", "ClientSessionID= ", true, false, 0},
        {"a second sign", "ClientSessionID==3", true, false, 0},
        {"short of the prefix", "ClientSessionID", false, false, 0},
        {"a message", "Subject: ClientSessionID=1\r\n\r\n", false, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The length is passed explicitly so the embedded NUL row keeps its trailing "3" inside
        // the request.
        const Core::String request(0, static_cast<int>(row.request.size()), row.request.data());
        EXPECT_EQ(row.command, RequestText::IsSessionCommand(request));
        // A sentinel the parser never produces in these rows: a rejected id must leave it as it
        // was.
        uint32_t id = 0xA5A5A5A5u;
        EXPECT_EQ(row.accepted, RequestText::ParseSessionId(request, id));
        EXPECT_EQ(row.accepted ? row.id : 0xA5A5A5A5u, id);
    }
}

// "first body line" shows the block limit at work: the empty line starts at index 7, and
// "\r\nSubject:" is found at 11, past that limit, so nothing is found.
TEST(RequestTextTest, GetHeaderFindsTheValueInTheHeaderBlock)
{
    static const struct
    {
        const char* label;
        const char* text;
        const char* name;
        bool found;
        const char* value;
    } rows[] = {
        {"first line, name in lower case", "subject: Hello\r\nFrom: a\r\n\r\nbody", "Subject", true, "Hello"},
        {"after other headers", "From: a\r\nSUBJECT: Later\r\nTo: b\r\n\r\n", "Subject", true, "Later"},
        {"a tab after the colon stays", "Subject:\tX\r\n\r\n", "Subject", true, "\tX"},
        {"only one blank is skipped", "Subject:  two\r\n\r\n", "Subject", true, " two"},
        {"folded onto a blank line", "Subject: a\r\n b\r\nFrom: z\r\n\r\n", "Subject", true, "a\r\n b"},
        {"folded onto a tab line", "Subject: a\r\n\tb\r\n c\r\n\r\nbody", "Subject", true, "a\r\n\tb\r\n c"},
        {"last line of a text without a body", "From: a\r\nSubject: end", "Subject", true, "end"},
        {"empty value", "Subject:\r\nFrom: a\r\n\r\n", "Subject", true, ""},
        {"name at the very end", "From: a\r\nSubject:", "Subject", true, ""},
        {"absent", "From: a\r\nTo: b\r\n\r\nbody", "Subject", false, ""},
        {"only in the body", "From: a\r\n\r\nSubject: from the body\r\n", "Subject", false, ""},
        {"first body line", "From: a\r\n\r\n\r\nSubject: x", "Subject", false, ""},
        {"longer name is another header", "Subjects: no\r\n\r\n", "Subject", false, ""},
        {"name inside another header's value", "X-Note: Subject: no\r\n\r\n", "Subject", false, ""},
        {"empty text", "", "Subject", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Preset to a non-empty text, so each row also proves that GetHeader empties value when it
        // finds nothing.
        Core::String value("stale");
        EXPECT_EQ(row.found, RequestText::GetHeader(row.text, row.name, value));
        EXPECT_EQ(std::string(row.value), CoreStringText(value));
    }
}

}  // namespace
