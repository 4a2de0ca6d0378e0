/*
 * Drives Uri through a table of URLs, comparing every accessor and the rebuilt text, then checks
 * TryCreate's success and failure contract, the limits set by the fixed arrays, and that
 * construction and copying leave terminated components even over memory filled with a non-zero
 * byte. The default constructor is private, so failure cases go through TryCreate or the
 * constructor from text.
 */
#include "core/Uri.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "core/win32/Windows.h"
#include <wininet.h>

#include "testing/CoreStringText.h"

using Core::String;
using Core::Uri;
using Testing::CoreStringText;

namespace {

struct CrackRow
{
    const char* label;
    const char* url;
    int32_t schemeNumber;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
    const char* query;
    const char* pathAndQuery;
    const char* userInfo;
    const char* text;  // ToString
};

// Each row lists what cracking should give; the rows include an explicit default port that
// ToString drops, a fragment without a query, and escapes that stay encoded.
const CrackRow CrackRows[] = {
    {"everything", "http://user:pw@host:8080/p/x.msi?q=1#frag", 3, "http", "host", 8080, "/p/x.msi", "?q=1",
     "/p/x.msi?q=1", "user:pw", "http://user:pw@host:8080/p/x.msi?q=1#frag"},
    {"host only", "http://host", 3, "http", "host", 80, "", "", "", "", "http://host"},
    {"password without user", "http://:pw@host/", 3, "http", "host", 80, "/", "", "/", ":pw",
     "http://:pw@host/"},
    {"letter case kept", "Http://HOST/a", 3, "Http", "HOST", 80, "/a", "", "/a", "", "Http://HOST/a"},
    {"explicit default port dropped", "http://host:80/x?a=1&b=2", 3, "http", "host", 80, "/x", "?a=1&b=2",
     "/x?a=1&b=2", "", "http://host/x?a=1&b=2"},
    {"fragment without query", "http://host/a#top", 3, "http", "host", 80, "/a", "", "/a", "",
     "http://host/a#top"},
    {"no decoding", "http://host/a%20b?x=%41", 3, "http", "host", 80, "/a%20b", "?x=%41", "/a%20b?x=%41", "",
     "http://host/a%20b?x=%41"},
    {"ftp default port", "ftp://files.example/pub/a.txt", 1, "ftp", "files.example", 21, "/pub/a.txt", "",
     "/pub/a.txt", "", "ftp://files.example/pub/a.txt"},
    {"https default port", "https://secure.example:443/x", 4, "https", "secure.example", 443, "/x", "", "/x",
     "", "https://secure.example/x"},
    {"https other port", "https://secure.example:8443/x", 4, "https", "secure.example", 8443, "/x", "", "/x",
     "", "https://secure.example:8443/x"},
    {"loopback address", "http://127.0.0.1:49152/echo?x=1", 3, "http", "127.0.0.1", 49152, "/echo", "?x=1",
     "/echo?x=1", "", "http://127.0.0.1:49152/echo?x=1"},
};

// A buffer full of a non-zero byte, for constructing a Uri where nothing is zero before.
struct DirtyStorage
{
    // With this non-zero fill, an array the constructor failed to terminate would read as a run of
    // filler bytes instead of an accidental empty string.
    DirtyStorage() { memset(bytes, 0xCC, sizeof(bytes)); }
    alignas(Uri) unsigned char bytes[sizeof(Uri)];
};

}  // namespace

TEST(UriTest, CracksComponentsAndPutsThemBackTogether)
{
    for (const CrackRow& row : CrackRows) {
        SCOPED_TRACE(row.label);
        Uri uri(row.url);
        EXPECT_EQ(row.schemeNumber, uri.SchemeNumber());
        EXPECT_EQ(row.scheme, CoreStringText(uri.Scheme()));
        EXPECT_EQ(row.host, CoreStringText(uri.Host()));
        EXPECT_EQ(row.port, uri.Port());
        EXPECT_EQ(row.path, CoreStringText(uri.Path()));
        EXPECT_EQ(row.query, CoreStringText(uri.Query()));
        EXPECT_EQ(row.pathAndQuery, CoreStringText(uri.PathAndQuery()));
        EXPECT_EQ(row.userInfo, CoreStringText(uri.UserInfo()));
        EXPECT_EQ(row.text, CoreStringText(uri.ToString()));
    }
}

TEST(UriTest, TryCreateGivesTheSameComponentsAsTheConstructor)
{
    for (const CrackRow& row : CrackRows) {
        SCOPED_TRACE(row.label);
        Uri* uri = nullptr;
        // The last error is printed only when cracking unexpectedly fails, to show which component
        // was refused.
        ASSERT_TRUE(Uri::TryCreate(row.url, &uri)) << "GetLastError " << GetLastError();
        ASSERT_NE(nullptr, uri);
        EXPECT_EQ(row.schemeNumber, uri->SchemeNumber());
        EXPECT_EQ(row.port, uri->Port());
        EXPECT_EQ(row.text, CoreStringText(uri->ToString()));
        delete uri;
    }
}

TEST(UriTest, TryCreateOfTextThatIsNoUrlKeepsTheCrackingError)
{
    // Starts non-null so the check below proves that TryCreate clears *result on failure; the
    // pointer is never dereferenced.
    Uri* uri = reinterpret_cast<Uri*>(1);
    SetLastError(0);
    EXPECT_FALSE(Uri::TryCreate("not a url", &uri));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_UNRECOGNIZED_SCHEME), GetLastError());
    EXPECT_EQ(nullptr, uri);
}

TEST(UriTest, TryCreateRefusesEmptyText)
{
    Uri* uri = nullptr;
    SetLastError(0);
    // An empty String may have no buffer; the test demands only some non-zero error, not a
    // particular code.
    EXPECT_FALSE(Uri::TryCreate(String(), &uri));
    EXPECT_NE(0u, GetLastError());
    EXPECT_EQ(nullptr, uri);
}

TEST(UriTest, TryCreateRefusesComponentsLongerThanTheirArrays)
{
    struct Row
    {
        const char* label;
        std::string url;
    };
    // Each component is exactly its array size, one byte more than fits once the terminator is
    // counted: 256 host bytes against HostSize 256, for example.
    const Row rows[] = {
        {"host", "http://" + std::string(Uri::HostSize, 'h') + "/"},
        {"path", "http://host/" + std::string(Uri::PathSize, 'p')},
        {"query", "http://host/?" + std::string(Uri::ExtraInfoSize, 'q')},
        {"user name", "http://" + std::string(Uri::UserNameSize, 'u') + ":pw@host/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Uri* uri = nullptr;
        EXPECT_FALSE(Uri::TryCreate(row.url.c_str(), &uri));
        EXPECT_EQ(nullptr, uri);
        // Deleting null does nothing; this only frees an object if TryCreate succeeded against
        // expectation.
        delete uri;
    }
}

TEST(UriTest, ComponentsThatJustFitAreCracked)
{
    // The host takes HostSize - 1 bytes, 255, leaving room for the terminator; the path's '/' plus
    // PathSize - 2 letters makes 2047 bytes, also one under its array.
    std::string host(Uri::HostSize - 1, 'h');
    std::string path = "/" + std::string(Uri::PathSize - 2, 'p');
    Uri* uri = nullptr;
    ASSERT_TRUE(Uri::TryCreate(("http://" + host + path).c_str(), &uri)) << "GetLastError " << GetLastError();
    EXPECT_EQ(host, CoreStringText(uri->Host()));
    EXPECT_EQ(path, CoreStringText(uri->Path()));
    delete uri;
}

TEST(UriTest, ConstructorFromTextThatCannotBeCrackedLeavesEveryComponentEmpty)
{
    // Built over non-zero bytes: components never filled must still read as empty.
    std::string longHost = "http://" + std::string(Uri::HostSize + 10, 'h') + "/path";
    std::string longPath = "http://host/" + std::string(Uri::PathSize + 10, 'p');
    const char* texts[] = {"not a url", longHost.c_str(), longPath.c_str()};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        DirtyStorage storage;
        // Placement new over the filled bytes, so the destructor is called explicitly below
        // instead of using delete.
        Uri* uri = new (storage.bytes) Uri(text);
        EXPECT_EQ(0, uri->SchemeNumber());
        EXPECT_EQ(0, uri->Port());
        EXPECT_EQ("", CoreStringText(uri->Scheme()));
        EXPECT_EQ("", CoreStringText(uri->Host()));
        EXPECT_EQ("", CoreStringText(uri->Path()));
        EXPECT_EQ("", CoreStringText(uri->Query()));
        EXPECT_EQ("", CoreStringText(uri->UserInfo()));
        // With every component empty, ToString still emits the "://" separator, and port 0 adds
        // nothing.
        EXPECT_EQ("://", CoreStringText(uri->ToString()));
        uri->~Uri();
    }
}

TEST(UriTest, CopyKeepsEveryComponent)
{
    Uri original("http://user:pw@host:8080/p/x.msi?q=1#frag");
    DirtyStorage storage;
    // Copying over filled storage checks that the copy constructor's Zero and CopyComponent leave
    // no stale bytes behind.
    Uri* copy = new (storage.bytes) Uri(original);
    EXPECT_EQ(3, copy->SchemeNumber());
    EXPECT_EQ(8080, copy->Port());
    EXPECT_EQ("user:pw", CoreStringText(copy->UserInfo()));
    EXPECT_EQ(CoreStringText(original.ToString()), CoreStringText(copy->ToString()));
    copy->~Uri();

    Uri assigned("ftp://other/");
    // Assigning over an ftp Uri with shorter components must replace every array, so nothing of
    // the old text remains in the rebuilt string.
    assigned = original;
    EXPECT_EQ(CoreStringText(original.ToString()), CoreStringText(assigned.ToString()));
}
