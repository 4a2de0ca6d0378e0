/*
 * Tests ParseRawHeaders through a table of raw header texts, comparing the collection's entries in
 * enumeration order. It also tests a response built with a null request, which is possible because
 * the constructor only hands the request to the stream. It checks that ContentType keeps the first
 * value it finds.
 */
#include "core/net/HttpWebResponse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testing/CoreStringText.h"

using Core::Net::HttpWebResponse;
using Core::Net::WebHeaderCollection;
using Testing::CoreStringText;

namespace {

typedef std::vector<std::pair<std::string, std::string>> Entries;

// Passes strlen as the length, so the parse covers the whole literal, and lists each entry in the
// order the collection enumerates them.
Entries Parse(const char* raw)
{
    WebHeaderCollection headers;
    HttpWebResponse::ParseRawHeaders(raw, static_cast<int>(strlen(raw)), headers);
    Entries entries;
    Core::Dictionary<Core::String, Core::String>::Enumerator entry(headers.Entries());
    for (; entry.HasCurrent(); entry.MoveNext())
        entries.emplace_back(CoreStringText(entry.Key()), CoreStringText(entry.Value()));
    return entries;
}

}  // namespace

TEST(HttpWebResponseTest, ParseRawHeadersTable)
{
    struct Row
    {
        const char* label;
        const char* raw;
        Entries expected;
    };
    // The repeated-header row expects a later Set of "x-repeat" to replace "X-Repeat", keep the
    // later spelling and move the entry to the end. The lone-LF row expects "1\nB: 2" as one
    // value.
    const Row rows[] = {
        {"status line skipped", "HTTP/1.1 200 OK\r\nServer: StandIn\r\n\r\n", {{"Server", "StandIn"}}},
        {"three blanks after the colon", "HTTP/1.1 200 OK\r\nX-Spaces:   three\r\n", {{"X-Spaces", "three"}}},
        {"tabs and blanks after the colon", "HTTP/1.1 200 OK\r\nX-Tab:\t \tv\r\n", {{"X-Tab", "v"}}},
        {"trailing blanks kept", "HTTP/1.1 200 OK\r\nX-End: v  \r\n", {{"X-End", "v  "}}},
        {"repeated header keeps the last value, at the end",
         "HTTP/1.1 200 OK\r\nX-Repeat: one\r\nOther: o\r\nx-repeat: two\r\n",
         {{"Other", "o"}, {"x-repeat", "two"}}},
        {"line without a colon skipped", "HTTP/1.1 200 OK\r\nno colon here\r\nA: 1\r\n", {{"A", "1"}}},
        {"split at the first colon",
         "HTTP/1.1 200 OK\r\nLocation: http://h:81/x\r\n",
         {{"Location", "http://h:81/x"}}},
        {"empty value", "HTTP/1.1 200 OK\r\nX-Empty:\r\n", {{"X-Empty", ""}}},
        {"last line without CR LF", "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2", {{"A", "1"}, {"B", "2"}}},
        {"status line only", "HTTP/1.1 404 Not Found\r\n\r\n", {}},
        {"a colon in the status line is not a header", "HTTP/1.1 200 Note: fine\r\n", {}},
        {"lone LF does not end a line", "HTTP/1.1 200 OK\r\nA: 1\nB: 2\r\n", {{"A", "1\nB: 2"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.expected, Parse(row.raw));
    }
}

TEST(HttpWebResponseTest, ParseRawHeadersStopsAtTheGivenLength)
{
    const char raw[] = "HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n";
    WebHeaderCollection headers;
    // Cut inside "B: 2": only what lies within the length is read.
    HttpWebResponse::ParseRawHeaders(raw, static_cast<int>(strlen(raw)) - 3, headers);
    EXPECT_EQ("1", CoreStringText(headers.Get("A")));
    EXPECT_EQ("", CoreStringText(headers.Get("B")));
    EXPECT_EQ(2, headers.Count());  // "B:" with an empty value
}

TEST(HttpWebResponseTest, ParseRawHeadersOfNothingAddsNothing)
{
    WebHeaderCollection headers;
    // A null text and a zero length each return before anything is Set.
    HttpWebResponse::ParseRawHeaders(nullptr, 10, headers);
    HttpWebResponse::ParseRawHeaders("HTTP/1.1 200 OK\r\nA: 1\r\n", 0, headers);
    EXPECT_EQ(0, headers.Count());
}

TEST(HttpWebResponseTest, NewResponseHasNoStatusLengthOrType)
{
    // The new response has status 0, length 0, no headers and therefore an empty ContentType, but
    // it already has a stream.
    HttpWebResponse response(nullptr);
    EXPECT_EQ(0, response.StatusCode());
    EXPECT_EQ(0u, response.ContentLength());
    EXPECT_EQ("", CoreStringText(response.ContentType()));
    EXPECT_NE(nullptr, response.GetResponseStream());
}

TEST(HttpWebResponseTest, ContentTypeIsLookedUpOnceFoundThenKept)
{
    HttpWebResponse response(nullptr);
    // This first call finds nothing and caches nothing, so the next call still looks the header
    // up.
    EXPECT_EQ("", CoreStringText(response.ContentType()));
    response.Headers.Set("content-type", "text/xml");
    EXPECT_EQ("text/xml", CoreStringText(response.ContentType()));
    // The cached "text/xml" is not empty, so the header set here is never read.
    response.Headers.Set("Content-Type", "text/plain");
    EXPECT_EQ("text/xml", CoreStringText(response.ContentType()));
}
