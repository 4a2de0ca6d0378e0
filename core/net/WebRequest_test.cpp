/*
 * Tests how WebRequest::Create chooses by scheme, and the defaults that a new request carries.
 */
#include "core/net/WebRequest.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/net/HttpWebRequest.h"
#include "testing/CoreStringText.h"

using Core::Uri;
using Core::Net::HttpWebRequest;
using Core::Net::WebRequest;
using Testing::CoreStringText;

TEST(WebRequestTest, CreateAcceptsHttpAndHttpsInAnyCase)
{
    struct Row
    {
        const char* url;
        bool made;
    };
    // The mixed-case spellings check that the scheme test ignores letter case; ftp and gopher must
    // give null, which the unique_ptr then holds without deleting anything.
    const Row rows[] = {
        {"http://host/a", true},    {"Http://host/a", true},  {"HTTP://host/a", true},
        {"https://host/a", true},   {"HTTPS://host/a", true}, {"ftp://host/a", false},
        {"gopher://host/a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri(row.url)));
        EXPECT_EQ(row.made, request != nullptr);
    }
}

TEST(WebRequestTest, CreateRefusesAUriThatWasNeverCracked)
{
    // Text with no scheme is expected to give null, the same as an unsupported scheme.
    std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri("not a url")));
    EXPECT_EQ(nullptr, request);
}

TEST(WebRequestTest, NewRequestIsAGetWithDefaults)
{
    std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri("http://host:81/p?q")));
    ASSERT_NE(nullptr, request);
    // "GET" and 300000 come from the WebRequest constructor; CachePolicy 0 is the default policy.
    EXPECT_EQ("GET", CoreStringText(request->Method));
    EXPECT_EQ(300000, request->Timeout);
    EXPECT_EQ(0, request->CachePolicy);
    EXPECT_EQ("", CoreStringText(request->ContentType));
    EXPECT_EQ(0, request->Headers.Count());
    EXPECT_EQ(nullptr, request->Proxy);
    EXPECT_TRUE(request->AllowAutoRedirect);
    // The port and the query must come back unchanged through Uri and RequestUri.
    EXPECT_EQ("http://host:81/p?q", CoreStringText(request->RequestUri().ToString()));
}
