#include "core/net/HttpWebResponseStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "core/NotSupportedException.h"
#include "core/net/HttpWebRequest.h"
#include "core/net/WebException.h"
#include "testing/CoreStringText.h"
#include "testing/WebServiceStandIn.h"

using Core::NotSupportedException;
using Core::Stream;
using Core::Uri;
using Core::Net::HttpWebRequest;
using Core::Net::HttpWebResponse;
using Core::Net::WebException;
using Core::Net::WebRequest;
using Testing::CoreStringText;
using Testing::WebServiceStandIn;

class HttpWebResponseStreamTest : public ::testing::Test
{
protected:
    void SetUp() override { found = WebServiceStandIn::Find(port, why); }

    HttpWebResponse* Get(const std::string& pathAndQuery)
    {
        // Resetting deletes the previous request, and with it the response and stream it owns, so
        // a stream taken from an earlier Get is invalid after the next one.
        request.reset(WebRequest::Create(Uri(WebServiceStandIn::Url(port, pathAndQuery).c_str())));
        request->Timeout = 20000;
        return request->GetResponse();
    }

    bool found = false;
    int port = 0;
    std::string why;
    std::unique_ptr<HttpWebRequest> request;
};

TEST_F(HttpWebResponseStreamTest, ReadsForwardOnly)
{
    ASSERT_TRUE(found) << why;
    Stream* stream = Get("/bytes?count=10")->GetResponseStream();
    EXPECT_TRUE(stream->CanRead());
    EXPECT_FALSE(stream->CanWrite());
    EXPECT_FALSE(stream->CanSeek());
    EXPECT_FALSE(stream->Flush());
    EXPECT_EQ(10, stream->Length());
    EXPECT_EQ(0, stream->Position());
}

TEST_F(HttpWebResponseStreamTest, EveryOtherOperationIsNotSupported)
{
    ASSERT_TRUE(found) << why;
    Stream* stream = Get("/bytes?count=10")->GetResponseStream();
    uint8_t byte = 0;
    struct Row
    {
        const char* label;
        std::function<void()> call;
    };
    // Each row calls one unsupported operation. A call that returns adds a failure, and a call
    // that throws must carry the text "Not supported".
    const Row rows[] = {
        {"SetPosition", [&] { stream->SetPosition(0); }},
        {"Write", [&] { stream->Write("x", 1); }},
        {"ReadByte", [&] { stream->ReadByte(byte); }},
        {"Seek", [&] { stream->Seek(0, Stream::SeekBegin); }},
        {"SetLength", [&] { stream->SetLength(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            row.call();
            ADD_FAILURE() << "no exception";
        } catch (const NotSupportedException& e) {
            EXPECT_EQ("Not supported", CoreStringText(e.Message()));
        }
    }
}

TEST_F(HttpWebResponseStreamTest, LengthBeyondInt32IsNotSupported)
{
    ASSERT_TRUE(found) << why;
    // 3000000000 is above the int32 maximum of 2147483647. Length's cast turns it negative and
    // throws, while ContentLength keeps the unsigned value.
    HttpWebResponse* response = Get("/bytes?count=10&length=3000000000");
    EXPECT_EQ(3000000000u, response->ContentLength());
    try {
        response->GetResponseStream()->Length();
        ADD_FAILURE() << "no exception";
    } catch (const NotSupportedException& e) {
        EXPECT_EQ("Not supported", CoreStringText(e.Message()));
    }
}

TEST_F(HttpWebResponseStreamTest, CloseRunsOnceAndEndsReading)
{
    ASSERT_TRUE(found) << why;
    Stream* stream = Get("/bytes?count=100")->GetResponseStream();
    char buffer[10];
    // Reads 10 of 100 bytes. Both Close calls answer true, the read after them answers -1, and
    // Position keeps the 10 already read.
    EXPECT_EQ(10, stream->Read(buffer, sizeof(buffer)));
    EXPECT_TRUE(stream->Close());
    EXPECT_TRUE(stream->Close());
    EXPECT_EQ(-1, stream->Read(buffer, sizeof(buffer)));
    EXPECT_EQ(10, stream->Position());
    // The request's destructor after Close closes nothing twice.
    request.reset();
}

TEST_F(HttpWebResponseStreamTest, BadReadArgumentsReadNothing)
{
    ASSERT_TRUE(found) << why;
    Stream* stream = Get("/bytes?count=100")->GetResponseStream();
    char buffer[10];
    // A negative count and a null buffer with a nonzero count both answer -1. A zero count answers
    // 0 without the cut check, which runs only for a count above 0, so Position stays 0.
    EXPECT_EQ(-1, stream->Read(buffer, -1));
    EXPECT_EQ(-1, stream->Read(nullptr, 10));
    EXPECT_EQ(0, stream->Read(buffer, 0));
    EXPECT_EQ(0, stream->Position());
    EXPECT_EQ(10, stream->Read(buffer, sizeof(buffer)));
    EXPECT_EQ(WebServiceStandIn::Pattern(10), std::string(buffer, 10));
}

TEST_F(HttpWebResponseStreamTest, AnAnswerCutShortThrowsWebExceptionAtItsEnd)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        const char* pathAndQuery;
        int received;       // body bytes read before the end
        const char* error;  // the WebException's text, or null for a whole answer
    };
    // Example row: with cut=1500 the reads gather 1500 bytes, and the next read returns 0 with
    // position 1500 below the announced 3000, giving "ended after 1500 of 3000 bytes".
    const Row rows[] = {
        {"whole", "/bytes?count=3000", 3000, nullptr},
        {"whole and empty", "/bytes?count=0", 0, nullptr},
        {"whole, chunked", "/bytes?count=3000&chunk=1000&chunked=1", 3000, nullptr},
        {"cut after half", "/bytes?count=3000&cut=1500", 1500, "The answer ended after 1500 of 3000 bytes"},
        {"cut before the body", "/bytes?count=3000&cut=0", 0, "The answer ended after 0 of 3000 bytes"},
        {"announced more than sent", "/bytes?count=10&length=5000", 10,
         "The answer ended after 10 of 5000 bytes"},
        {"dropped before any status", "/drop", 0, "The connection closed before an answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Stream* stream = Get(row.pathAndQuery)->GetResponseStream();
        std::string body;
        std::string error;
        try {
            char buffer[1024];
            // At most 100 reads of 1024 bytes, well above the 3000-byte bodies. The loop stops at
            // the first 0 or -1, or at a WebException.
            for (int i = 0; i < 100; ++i) {
                int32_t read = stream->Read(buffer, sizeof(buffer));
                if (read <= 0)
                    break;
                body.append(buffer, read);
            }
        } catch (const WebException& e) {
            error = CoreStringText(e.Message());
        }
        EXPECT_EQ(row.error != nullptr ? row.error : "", error);
        EXPECT_EQ(WebServiceStandIn::Pattern(row.received).size(), body.size());
        // Only /bytes paths send the known pattern; the other rows are compared by size alone.
        if (std::string(row.pathAndQuery).rfind("/bytes", 0) == 0) {
            EXPECT_EQ(WebServiceStandIn::Pattern(row.received), body);
        }
        // A throwing read throws before adding to position, so Position equals the bytes gathered
        // before the end.
        EXPECT_EQ(row.received, stream->Position());
    }
}

TEST_F(HttpWebResponseStreamTest, TheAnswerToAHeadHasNoBodyToCut)
{
    ASSERT_TRUE(found) << why;
    request.reset(WebRequest::Create(Uri(WebServiceStandIn::Url(port, "/status/200").c_str())));
    request->Timeout = 20000;
    // Under HEAD the announced length of 10 is not checked: the cut check returns early, and the
    // read answers 0 without throwing.
    request->Method = "HEAD";
    HttpWebResponse* response = request->GetResponse();
    ASSERT_EQ(200, response->StatusCode());
    EXPECT_EQ(10u, response->ContentLength());
    char buffer[16];
    EXPECT_EQ(0, response->GetResponseStream()->Read(buffer, sizeof(buffer)));
}
