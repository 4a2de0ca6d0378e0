#include "core/net/WebClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Exception.h"
#include "core/net/WebException.h"
#include "core/win32/Windows.h"
#include "testing/CoreStringText.h"
#include "testing/WebServiceStandIn.h"
#include "testing/WinInetMessage.h"

#include <wininet.h>

using Core::String;
using Core::Net::WebClient;
using Core::Net::WebException;
using Testing::CoreStringText;
using Testing::WebServiceStandIn;
using Testing::WinInetMessage;

class WebClientTest : public ::testing::Test
{
protected:
    void SetUp() override { found = WebServiceStandIn::Find(port, why); }

    std::unique_ptr<String> Download(const std::string& url)
    {
        WebClient client;
        return std::unique_ptr<String>(client.DownloadString(url.c_str()));
    }

    std::string Url(const std::string& pathAndQuery) const
    {
        return WebServiceStandIn::Url(port, pathAndQuery);
    }

    bool found = false;
    int port = 0;
    std::string why;
};

TEST_F(WebClientTest, DownloadsBodiesWhole)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        const char* pathAndQuery;
        int size;
    };
    const Row rows[] = {
        {"20 KB in slow pieces", "/bytes?count=20480&chunk=2048&delay=10", 20480},
        {"one byte more than a read", "/bytes?count=8193", 8193},
        {"exactly one read", "/bytes?count=8192", 8192},
        {"chunked without a length", "/bytes?count=30000&chunk=1000&chunked=1", 30000},
        {"chunked and empty", "/bytes?count=0&chunked=1", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<String> text = Download(Url(row.pathAndQuery));
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(WebServiceStandIn::Pattern(row.size), CoreStringText(*text));
    }
}

TEST_F(WebClientTest, RedirectedDownloadIsTheTargetsBodyWhole)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/headers?status=302&h=Location:%20/bytes%3Fcount%3D20480"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(WebServiceStandIn::Pattern(20480), CoreStringText(*text));
}

TEST_F(WebClientTest, EmptyBodyGivesAnEmptyText)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/bytes?count=0"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(0, text->Length());
    ASSERT_NE(nullptr, text->data);
    EXPECT_STREQ("", text->data);
}

TEST_F(WebClientTest, BodyOfAnErrorStatusIsReturned)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/status/404"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("status 404", CoreStringText(*text));
}

TEST_F(WebClientTest, SendsAGetThatBypassesCaches)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/echo"));
    ASSERT_NE(nullptr, text);
    std::string echo = CoreStringText(*text);
    EXPECT_EQ(0u, echo.find("GET /echo HTTP/1.1\r\n")) << echo;
    EXPECT_NE(std::string::npos, echo.find("\r\nPragma: no-cache\r\n")) << echo;
}

TEST_F(WebClientTest, SchemeIsMatchedIgnoringCase)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download("Http://127.0.0.1:" + std::to_string(port) + "/status/200");
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("status 200", CoreStringText(*text));
}

TEST_F(WebClientTest, SchemesOtherThanHttpAreNotImplemented)
{
    const char* urls[] = {"ftp://127.0.0.1/pub/file.txt", "https://127.0.0.1/", "HTTPS://127.0.0.1/"};
    for (const char* url : urls) {
        SCOPED_TRACE(url);
        try {
            Download(url);
            ADD_FAILURE() << "no exception";
        } catch (const WebException& e) {
            ADD_FAILURE() << "WebException " << CoreStringText(e.Message());
        } catch (const Core::Exception& e) {
            EXPECT_EQ("Not implemented", CoreStringText(e.Message()));
        }
    }
}

TEST_F(WebClientTest, TextThatIsNoUrlGivesTheCrackingError)
{
    try {
        Download("not a url");
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_UNRECOGNIZED_SCHEME), CoreStringText(e.Message()));
    }
}

TEST_F(WebClientTest, HugeAnnouncedLengthReservesOnlyABoundedText)
{
    ASSERT_TRUE(found) << why;
    // 1.5 GB announced, 30 bytes sent, then the connection closes.
    std::unique_ptr<String> text = Download(Url("/bytes?count=30&length=1500000000"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(WebServiceStandIn::Pattern(30), CoreStringText(*text));
    EXPECT_LE(text->capacity, WebClient::MaxReserve);
}

TEST_F(WebClientTest, AnnouncedLengthIsReservedUpToTheBound)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/bytes?count=20480"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(20480, text->Length());
    // One reservation of the announced size: the text did not grow piece by piece past it.
    EXPECT_EQ(20480, text->capacity);
}
