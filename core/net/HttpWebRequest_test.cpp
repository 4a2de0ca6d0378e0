#include "core/net/HttpWebRequest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/ManualResetEvent.h"
#include "core/Stream.h"
#include "core/net/WebException.h"
#include "core/net/WebProxy.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/Windows.h"
#include "testing/CoreStringText.h"
#include "testing/WebServiceStandIn.h"
#include "testing/WinInetMessage.h"

using Core::Stream;
using Core::Uri;
using Core::Net::HttpWebRequest;
using Core::Net::HttpWebResponse;
using Core::Net::WebException;
using Core::Net::WebProxy;
using Core::Net::WebRequest;
using Testing::CoreStringText;
using Testing::WebServiceStandIn;
using Testing::WinInetMessage;

namespace {

// Bounds every exchange of these tests: a server that stops answering fails the test.
const int32_t TestTimeout = 20000;

// Reads the stream to its end in pieces of at most pieceSize bytes and stops at the first Read
// that returns 0 or less. A WebException from Read passes straight to the caller, and the cancel
// and time-out tests depend on that.
std::string ReadAll(Stream* stream, int pieceSize)
{
    std::string text;
    std::unique_ptr<char[]> piece(new char[pieceSize]);
    // Bounded: the largest body here is far below this many pieces.
    for (int i = 0; i < 100000; ++i) {
        int32_t read = stream->Read(piece.get(), pieceSize);
        // A negative count also ends the loop, so nothing invalid is ever appended.
        if (read <= 0)
            break;
        text.append(piece.get(), read);
    }
    return text;
}

// The echo's body without its request body: request line and header lines.
std::string EchoHead(const std::string& echo)
{
    // Keeping end + 2 leaves the CR LF of the last header line in place, so a search for
    // "\r\nName: value\r\n" also finds the last header. An echo with no blank line is returned
    // whole.
    size_t end = echo.find("\r\n\r\n");
    return end == std::string::npos ? echo : echo.substr(0, end + 2);
}

std::string EchoBody(const std::string& echo)
{
    // Empty when there is no blank line, so an echo without a body and a malformed echo both give
    // "".
    size_t end = echo.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : echo.substr(end + 4);
}

}  // namespace

class HttpWebRequestTest : public ::testing::Test
{
protected:
    void SetUp() override { found = WebServiceStandIn::Find(port, why); }

    std::string Url(const std::string& pathAndQuery) const
    {
        return WebServiceStandIn::Url(port, pathAndQuery);
    }

    // A request for the stand-in with the tests' time-out.
    std::unique_ptr<HttpWebRequest> Make(const std::string& pathAndQuery)
    {
        // A null request from Create is returned unchanged; the time-out is set only on a real
        // request.
        std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri(Url(pathAndQuery).c_str())));
        if (request)
            request->Timeout = TestTimeout;
        return request;
    }

    bool found = false;
    int port = 0;
    std::string why;
};

// Expected flags for each redirect setting and cache policy, none decoded here. Policies 1 and 5
// give the same flags, and so do 0, 3 and 7. With redirect off, -1 matches 0. Turning redirect off
// changes the same bits in every pair of rows that differ only in that setting.
TEST_F(HttpWebRequestTest, RequestFlagsTable)
{
    struct Row
    {
        const char* label;
        bool allowAutoRedirect;
        int32_t cachePolicy;
        uint32_t flags;
    };
    const Row rows[] = {
        {"default", true, 0, 0x0008C200},
        {"no redirect", false, 0, 0x0028C200},
        {"reload", true, 1, 0x8008C300},
        {"reload 5", true, 5, 0x8008C300},
        {"from cache", true, 2, 0x0108C200},
        {"policy 3 adds nothing", true, 3, 0x0008C200},
        {"resynchronise", true, 4, 0x0008CA00},
        {"reload without cache write", true, 6, 0x8408C300},
        {"reload without cache write, no redirect", false, 6, 0x8428C300},
        {"from cache, no redirect", false, 2, 0x0128C200},
        {"unknown policy", true, 7, 0x0008C200},
        {"negative policy", false, -1, 0x0028C200},
    };
    for (const Row& row : rows) {
        // All rows share one EXPECT_EQ, so the trace is the only thing that names a failing row.
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.flags, HttpWebRequest::RequestFlags(row.allowAutoRedirect, row.cachePolicy));
    }
}

// GET in any letter case throws a plain const char*. An exception of any other type escapes the
// catch and fails the test as an error.
TEST_F(HttpWebRequestTest, GetRequestStreamOfAGetThrowsPlainText)
{
    const char* methods[] = {"GET", "get", "Get"};
    for (const char* method : methods) {
        SCOPED_TRACE(method);
        std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri("http://host/")));
        request->Method = method;
        try {
            request->GetRequestStream();
            ADD_FAILURE() << "no exception";
        } catch (const char* text) {
            EXPECT_STREQ("Cannot send a content-body with this verb-type", text);
        }
    }
}

// The second call deletes the first stream, so first is not used after it. The new stream is empty
// even though 3 bytes went into the old one.
TEST_F(HttpWebRequestTest, GetRequestStreamMakesAFreshEmptyStreamEachTime)
{
    std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri("http://host/")));
    request->Method = "POST";
    Stream* first = request->GetRequestStream();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(3, first->Write("abc", 3));
    Stream* second = request->GetRequestStream();
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(0, second->Length());
    EXPECT_TRUE(second->CanWrite());
}

// Created without Make, so the request's own default Timeout applies. The response is owned by the
// request and is never deleted here.
TEST_F(HttpWebRequestTest, GetWithDefaultsSendsGetAcceptingAnything)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri(Url("/echo?x=1").c_str())));
    ASSERT_NE(nullptr, request);
    HttpWebResponse* response = request->GetResponse();
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(200, response->StatusCode());
    EXPECT_EQ("text/plain", CoreStringText(response->ContentType()));
    std::string echo = ReadAll(response->GetResponseStream(), 4096);
    // The echo read whole must be exactly as long as the length the answer declared.
    EXPECT_EQ(response->ContentLength(), echo.size());
    EXPECT_EQ(0u, echo.find("GET /echo?x=1 HTTP/1.1\r\n")) << echo;
    EXPECT_NE(std::string::npos, echo.find("\r\nAccept: */*\r\n")) << echo;
    EXPECT_EQ("", EchoBody(echo));
    // The same response again, not a second exchange.
    EXPECT_EQ(response, request->GetResponse());
}

// 20 KiB arrives in 1 KiB pieces 20 ms apart and is read in 3000-byte pieces, so reads straddle
// the arrival pieces. At least 7 reads are needed, since 6 × 3000 = 18000 and 2480 bytes remain.
TEST_F(HttpWebRequestTest, GetReadsABodyServedInSlowPiecesWhole)
{
    ASSERT_TRUE(found) << why;
    const int size = 20 * 1024;
    auto request = Make("/bytes?count=20480&chunk=1024&delay=20");
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    EXPECT_EQ(static_cast<uint32_t>(size), response->ContentLength());
    Stream* stream = response->GetResponseStream();
    EXPECT_EQ(size, stream->Length());
    std::string body = ReadAll(stream, 3000);
    EXPECT_EQ(WebServiceStandIn::Pattern(size), body);
    EXPECT_EQ(size, stream->Position());
    // Once the end is reached, further reads return 0 each time and Position stays at the size.
    char more[16];
    EXPECT_EQ(0, stream->Read(more, sizeof(more)));
    EXPECT_EQ(0, stream->Read(more, sizeof(more)));
    EXPECT_EQ(size, stream->Position());
}

TEST_F(HttpWebRequestTest, ResponseHeadersAreReadIntoTheCollection)
{
    ASSERT_TRUE(found) << why;
    // X-Repeat is sent twice and X-Spaces with three leading spaces (%20 each).
    auto request = Make("/headers?h=X-Repeat:one&h=X-Spaces:%20%20%20three&h=X-Repeat:two");
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    // For a repeated header, Get returns the last value. The name is matched whatever its case,
    // and leading spaces are dropped from the value.
    EXPECT_EQ("two", CoreStringText(response->Headers.Get("x-repeat")));
    EXPECT_EQ("three", CoreStringText(response->Headers.Get("X-Spaces")));
    // 7 is the length of the body "headers".
    EXPECT_EQ("7", CoreStringText(response->Headers.Get("Content-Length")));
    EXPECT_EQ("headers", ReadAll(response->GetResponseStream(), 100));
}

// Headers appear in the order they were Set, followed by the Content-Type from ContentType. A
// User-Agent set through Headers appears exactly once, and Content-Length equals the body's size.
TEST_F(HttpWebRequestTest, PostSendsBodyContentTypeAndHeadersInOrder)
{
    ASSERT_TRUE(found) << why;
    auto request = Make("/echo");
    request->Method = "POST";
    request->ContentType = "text/xml";
    request->Headers.Set("TK-Operation", "Login");
    request->Headers.Set("TK-Login", "user name");
    request->Headers.Set("User-Agent", "Vantrel Agent");
    const std::string body = "<Login><User>u</User></Login>";
    Stream* stream = request->GetRequestStream();
    ASSERT_EQ(static_cast<int32_t>(body.size()),
              stream->Write(body.data(), static_cast<int32_t>(body.size())));
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    std::string echo = ReadAll(response->GetResponseStream(), 4096);
    std::string head = EchoHead(echo);
    EXPECT_EQ(0u, head.find("POST /echo HTTP/1.1\r\n")) << echo;
    size_t operation = head.find("\r\nTK-Operation: Login\r\n");
    size_t login = head.find("\r\nTK-Login: user name\r\n");
    size_t agent = head.find("\r\nUser-Agent: Vantrel Agent\r\n");
    size_t type = head.find("\r\nContent-Type: text/xml\r\n");
    ASSERT_NE(std::string::npos, operation) << echo;
    ASSERT_NE(std::string::npos, login) << echo;
    ASSERT_NE(std::string::npos, agent) << echo;
    ASSERT_NE(std::string::npos, type) << echo;
    EXPECT_LT(operation, login);
    EXPECT_LT(login, agent);
    EXPECT_LT(agent, type);
    // Equal first and last positions prove a single User-Agent line.
    EXPECT_EQ(head.find("User-Agent:"), head.rfind("User-Agent:")) << "one User-Agent only\n" << echo;
    EXPECT_NE(std::string::npos, head.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"))
        << echo;
    EXPECT_EQ(body, EchoBody(echo));
}

TEST_F(HttpWebRequestTest, PostOfALargeBodyArrivesWhole)
{
    ASSERT_TRUE(found) << why;
    auto request = Make("/echo");
    request->Method = "POST";
    // A 100 KiB body, echoed back and read in 8 KiB pieces.
    const std::string body = WebServiceStandIn::Pattern(100 * 1024);
    Stream* stream = request->GetRequestStream();
    ASSERT_EQ(static_cast<int32_t>(body.size()),
              stream->Write(body.data(), static_cast<int32_t>(body.size())));
    std::string echo = ReadAll(request->GetResponse()->GetResponseStream(), 8192);
    EXPECT_EQ(body, EchoBody(echo));
}

// The body stream is created but nothing is written to it.
TEST_F(HttpWebRequestTest, EmptyBodyStreamSendsNoBody)
{
    ASSERT_TRUE(found) << why;
    auto request = Make("/echo");
    request->Method = "POST";
    request->GetRequestStream();
    HttpWebResponse* response = request->GetResponse();
    std::string echo = ReadAll(response->GetResponseStream(), 4096);
    EXPECT_EQ(0u, echo.find("POST /echo HTTP/1.1\r\n")) << echo;
    std::string head = EchoHead(echo);
    // Either no length at all or a length of 0.
    if (head.find("Content-Length:") != std::string::npos) {
        EXPECT_NE(std::string::npos, head.find("Content-Length: 0\r\n")) << echo;
    }
    EXPECT_EQ("", EchoBody(echo));
}

// Error statuses come back as responses with their bodies, not as WebException. FAIL returns from
// the test, so a null response is never dereferenced.
TEST_F(HttpWebRequestTest, HttpErrorStatusesAreAnswersNotFailures)
{
    ASSERT_TRUE(found) << why;
    const int codes[] = {404, 500, 503, 400, 408};
    for (int code : codes) {
        SCOPED_TRACE(code);
        auto request = Make("/status/" + std::to_string(code));
        HttpWebResponse* response = nullptr;
        try {
            response = request->GetResponse();
        } catch (const WebException& e) {
            FAIL() << "WebException: " << CoreStringText(e.Message());
        }
        EXPECT_EQ(code, response->StatusCode());
        EXPECT_EQ("status " + std::to_string(code), ReadAll(response->GetResponseStream(), 4096));
    }
}

// A chunked answer declares no length, so ContentLength and the stream's Length are both 0, yet
// the body is still read to its end.
TEST_F(HttpWebRequestTest, ChunkedAnswerHasNoLengthAndIsReadWhole)
{
    ASSERT_TRUE(found) << why;
    auto request = Make("/bytes?count=10000&chunk=777&chunked=1&delay=5");
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    EXPECT_EQ(0u, response->ContentLength());
    EXPECT_EQ(0, response->GetResponseStream()->Length());
    EXPECT_EQ(WebServiceStandIn::Pattern(10000), ReadAll(response->GetResponseStream(), 1000));
}

// A step wait of 1000 ms against a 3 s sleep ends with the system text for the WinINet time-out
// code.
TEST_F(HttpWebRequestTest, ServerTooSlowGivesTheTimeOutText)
{
    ASSERT_TRUE(found) << why;
    auto request = Make("/sleep?ms=3000");
    request->Timeout = 1000;
    try {
        request->GetResponse();
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_TIMEOUT), CoreStringText(e.Message()));
    }
}

// Twenty requests, each abandoned after 200 ms on a 2 s sleep and deleted while WinINet may still
// be working on them. The heap check and the follow-up request then show that the process and the
// server are unharmed.
TEST_F(HttpWebRequestTest, RepeatedTimeOutsLeaveTheProcessSound)
{
    ASSERT_TRUE(found) << why;
    // Marked with this process's id, to find these requests in the stand-in's log.
    std::string path = "/sleep?ms=2000&run=" + std::to_string(GetCurrentProcessId());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        auto request = Make(path);
        request->Timeout = 200;
        EXPECT_THROW(request->GetResponse(), WebException);
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
    // Every request reached the server (the time-outs were not connection failures), and
    // the server is still answered normally afterwards.
    auto request = Make("/log");
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    std::string log = ReadAll(response->GetResponseStream(), 8192);
    size_t count = 0;
    // Counts every occurrence by searching again from one past the previous match. The trailing
    // "\n" keeps longer paths from matching, and the process id keeps other runs' entries out.
    for (size_t at = log.find("GET " + path + "\n"); at != std::string::npos;
         at = log.find("GET " + path + "\n", at + 1))
        ++count;
    EXPECT_EQ(20u, count);
}

// A POST whose first attempt times out is retried on the same request with the full time-out. The
// 1500 ms sleep fits easily, so the retry gets "slept".
TEST_F(HttpWebRequestTest, GetResponseCanBeRetriedAfterATimeOut)
{
    ASSERT_TRUE(found) << why;
    auto request = Make("/sleep?ms=1500");
    request->Method = "POST";
    Stream* body = request->GetRequestStream();
    ASSERT_EQ(3, body->Write("abc", 3));
    request->Timeout = 200;
    EXPECT_THROW(request->GetResponse(), WebException);
    request->Timeout = TestTimeout;
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    EXPECT_EQ("slept", ReadAll(response->GetResponseStream(), 100));
}

TEST_F(HttpWebRequestTest, ReadTimingOutNeverWritesIntoTheCallersBufferLater)
{
    ASSERT_TRUE(found) << why;
    // The first piece comes at once, the second 1.5 s later: long after the read gave up.
    auto request = Make("/bytes?count=2000&chunk=1000&delay=1500");
    HttpWebResponse* response = request->GetResponse();
    Stream* stream = response->GetResponseStream();
    std::unique_ptr<char[]> buffer(new char[4096]);
    int32_t read = stream->Read(buffer.get(), 1000);
    EXPECT_EQ(1000, read);
    // Read goes through the request, so the shorter Timeout set here governs the next read.
    request->Timeout = 300;
    try {
        stream->Read(buffer.get(), 4096);
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_TIMEOUT), CoreStringText(e.Message()));
    }
    // The buffer is refilled after the time-out, so any later write by WinINet into the caller's
    // memory would change it.
    memset(buffer.get(), 0x5A, 4096);
    // A full exchange of 2 s: the stand-in has sent the second piece meanwhile.
    auto other = Make("/sleep?ms=2000");
    EXPECT_EQ(200, other->GetResponse()->StatusCode());
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(0x5A, static_cast<unsigned char>(buffer[i]))
            << "byte " << i << " written after the time-out";
    // The timed-out read abandoned the request handle, so a further read fails as well.
    EXPECT_THROW(stream->Read(buffer.get(), 4096), WebException);
    // Deleting the request while the answer may still be arriving must leave the heap valid.
    request.reset();
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

// A waitable timer as the cancel event: it is signalled by the system while the request waits.
struct CancelTimer
{
    // A manual-reset timer (TRUE), so once signalled it stays signalled. A negative due time is
    // relative, in 100 ns units: 500 ms gives -5,000,000.
    explicit CancelTimer(int32_t milliseconds) : timer(CreateWaitableTimerW(nullptr, TRUE, nullptr))
    {
        LARGE_INTEGER due;
        due.QuadPart = -10000LL * milliseconds;
        // armed is false when creating or setting the timer failed; the test then shows
        // GetLastError.
        armed = timer.IsValid() && SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE);
    }
    Core::Win32::ScopedHandle timer;
    bool armed = false;
};

// Cancels after 500 ms while a 30 s answer is awaited, and after 1500 ms while the body is read,
// after the first piece and before the next one 30 s later. Each must end with the cancel text in
// well under the 20 s step time-out.
TEST_F(HttpWebRequestTest, CancelEventEndsAPendingExchangeAtOnce)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        const char* path;
        bool readBody;  // the cancel comes while the body is read, not while the answer is awaited
    } rows[] = {
        {"waiting for the answer", "/sleep?ms=30000", false},
        {"reading the body", "/bytes?count=4000&chunk=1000&delay=30000", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto request = Make(row.path);
        CancelTimer cancel(row.readBody ? 1500 : 500);
        ASSERT_TRUE(cancel.armed) << GetLastError();
        request->CancelEvent = cancel.timer.Get();
        const DWORD start = GetTickCount();
        try {
            Stream* stream = request->GetResponse()->GetResponseStream();
            // In the waiting row a response means the cancel was missed; ASSERT ends the test
            // there.
            ASSERT_TRUE(row.readBody) << "answered although cancelled";
            ReadAll(stream, 4096);
            FAIL() << "the body was read whole although cancelled";
        } catch (const WebException& e) {
            EXPECT_EQ(WinInetMessage(ERROR_INTERNET_OPERATION_CANCELLED), CoreStringText(e.Message()));
        }
        const DWORD spent = GetTickCount() - start;
        printf("cancelled while %s after %lu ms\n", row.label, static_cast<unsigned long>(spent));
        EXPECT_LT(spent, 10000u);
    }
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

TEST_F(HttpWebRequestTest, SignalledCancelEventSendsNothing)
{
    ASSERT_TRUE(found) << why;
    const std::string path = "/status/200?cancelled=" + std::to_string(GetCurrentProcessId());
    auto request = Make(path);
    Core::Win32::ScopedHandle cancel(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    request->CancelEvent = cancel.Get();
    try {
        request->GetResponse();
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_OPERATION_CANCELLED), CoreStringText(e.Message()));
    }
    std::vector<WebServiceStandIn::Request> requests;
    ASSERT_TRUE(WebServiceStandIn::Requests(port, path, requests, why)) << why;
    EXPECT_TRUE(requests.empty());
}

// TotalTimeout of 1500 ms against a step Timeout of 20 s. The trickling body comes in 40 pieces
// 500 ms apart, about 20 s in all, so only the total bound can end it. The lower limit of 1400 ms
// leaves a little slack for the tick count's granularity.
TEST_F(HttpWebRequestTest, TotalTimeoutBoundsTheWholeExchange)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        const char* path;
    } rows[] = {
        {"an answer that is late", "/sleep?ms=30000"},
        // Each piece comes well within the step's time-out, the whole body does not.
        {"a body that trickles", "/bytes?count=40000&chunk=1000&delay=500"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto request = Make(row.path);
        request->TotalTimeout = 1500;
        const DWORD start = GetTickCount();
        try {
            ReadAll(request->GetResponse()->GetResponseStream(), 4096);
            FAIL() << "no exception";
        } catch (const WebException& e) {
            EXPECT_EQ(WinInetMessage(ERROR_INTERNET_TIMEOUT), CoreStringText(e.Message()));
        }
        const DWORD spent = GetTickCount() - start;
        printf("%s: timed out after %lu ms\n", row.label, static_cast<unsigned long>(spent));
        EXPECT_GE(spent, 1400u);
        EXPECT_LT(spent, 10000u);
    }
}

TEST_F(HttpWebRequestTest, RefusedPortGivesTheConnectionText)
{
    int closed = WebServiceStandIn::ClosedPort();
    ASSERT_NE(0, closed);
    std::unique_ptr<HttpWebRequest> request(
        WebRequest::Create(Uri(("http://127.0.0.1:" + std::to_string(closed) + "/").c_str())));
    request->Timeout = TestTimeout;
    try {
        request->GetResponse();
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_CANNOT_CONNECT), CoreStringText(e.Message()));
    }
}

TEST_F(HttpWebRequestTest, NamedProxyCarriesRequestsForHostNames)
{
    ASSERT_TRUE(found) << why;
    // Addressed as localhost: WinINet sends 127.0.0.1 direct whatever the proxy says.
    WebProxy proxy(("127.0.0.1:" + std::to_string(port)).c_str(), false);
    std::string url = "http://localhost:" + std::to_string(port) + "/echo";
    std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri(url.c_str())));
    request->Timeout = TestTimeout;
    request->Proxy = &proxy;
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(200, response->StatusCode());
    EXPECT_EQ("stand-in-proxy", CoreStringText(response->Headers.Get("Via")));
    std::string echo = ReadAll(response->GetResponseStream(), 4096);
    EXPECT_EQ(0u, echo.find("GET " + url + " HTTP/1.1\r\n")) << echo;
}

// The request line shows the route: the full URL when it went through the proxy, the path alone
// when it went direct.
TEST_F(HttpWebRequestTest, ProxyBypassSendsListedAndLocalHostsDirect)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        bool bypassOnLocal;
        const char* list;
        bool proxied;
    };
    const Row rows[] = {
        {"listed host", false, "localhost", false},
        {"local host name", true, nullptr, false},
        {"other host listed", false, "elsewhere.example", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WebProxy proxy(("127.0.0.1:" + std::to_string(port)).c_str(), row.bypassOnLocal);
        // The bypass list is filled by splitting the row's text on spaces.
        if (row.list != nullptr)
            Core::String(row.list).Split(' ', proxy.BypassList());
        std::string url = "http://localhost:" + std::to_string(port) + "/echo";
        std::unique_ptr<HttpWebRequest> request(WebRequest::Create(Uri(url.c_str())));
        request->Timeout = TestTimeout;
        request->Proxy = &proxy;
        HttpWebResponse* response = request->GetResponse();
        std::string echo = ReadAll(response->GetResponseStream(), 4096);
        std::string line = row.proxied ? "GET " + url + " HTTP/1.1\r\n" : "GET /echo HTTP/1.1\r\n";
        EXPECT_EQ(0u, echo.find(line)) << echo;
    }
}

TEST_F(HttpWebRequestTest, HostWithoutPathRequestsTheRoot)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<HttpWebRequest> request(
        WebRequest::Create(Uri(("http://127.0.0.1:" + std::to_string(port)).c_str())));
    request->Timeout = TestTimeout;
    HttpWebResponse* response = request->GetResponse();
    EXPECT_EQ(404, response->StatusCode());
    EXPECT_EQ("not found: /", ReadAll(response->GetResponseStream(), 4096));
}

// The 302 points at /echo. With redirects off, the 302 and its Location come back. With them on,
// the echo of the followed GET comes back.
TEST_F(HttpWebRequestTest, RedirectIsFollowedOnlyWhenAllowed)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        bool allowAutoRedirect;
        int status;
    };
    const Row rows[] = {{false, 302}, {true, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.allowAutoRedirect);
        auto request = Make("/headers?status=302&h=Location:%20/echo");
        request->AllowAutoRedirect = row.allowAutoRedirect;
        HttpWebResponse* response = request->GetResponse();
        EXPECT_EQ(row.status, response->StatusCode());
        std::string body = ReadAll(response->GetResponseStream(), 4096);
        if (row.allowAutoRedirect) {
            EXPECT_EQ(0u, body.find("GET /echo HTTP/1.1\r\n")) << body;
        } else {
            EXPECT_EQ("/echo", CoreStringText(response->Headers.Get("Location")));
        }
    }
}

// The header block is bounded at LargestHeaderBlock bytes, counted as it came (the status line
// and the empty line that ends it included), whether it comes at once or in pieces, after an
// interim answer, or in an answer that redirects: up to the bound it is read as ever, one byte
// past it ends the exchange with its own message.
TEST_F(HttpWebRequestTest, HeaderBlocksAreReadUpToTheBoundAndRefusedPastIt)
{
    // Compares each row with its expected outcome: read with its status and body, or refused with
    // the fixed text.
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        std::string query;  // of the stand-in's /hostile/headerblock
        bool refused;
        int status;  // when read
        const char* body;
    };
    const std::string bound = std::to_string(HttpWebRequest::LargestHeaderBlock);
    const std::string past = std::to_string(HttpWebRequest::LargestHeaderBlock + 1);
    // bound is 65536 and past is 65537. In 8 KiB pieces, eight pieces make exactly 65536, so the
    // ninth carries the byte past the bound.
    const Row rows[] = {
        {"a block of 60 KiB", "bytes=61440", false, 200, "ok"},
        {"a block of exactly the bound", "bytes=" + bound, false, 200, "ok"},
        {"a block one byte past the bound", "bytes=" + past, true, 0, nullptr},
        {"an interim 100 Continue before the block", "bytes=512&continue=1", false, 200, "ok"},
        {"a block in 1 KiB pieces 20 ms apart", "bytes=30000&piece=1024&delay=20", false, 200, "ok"},
        {"a block in pieces past the bound", "bytes=" + past + "&piece=8192&delay=20", true, 0, nullptr},
        {"a redirect with a small block", "bytes=512&redirect=1", false, 200, "status 200"},
        {"a redirect with a block past the bound", "bytes=" + past + "&redirect=1", true, 0, nullptr},
    };
    const std::string refusal = "The answer's headers are longer than " + bound + " bytes";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        auto request = Make("/hostile/headerblock?" + row.query);
        try {
            HttpWebResponse* response = request->GetResponse();
            EXPECT_FALSE(row.refused) << "read, status " << response->StatusCode();
            EXPECT_EQ(row.status, response->StatusCode());
            EXPECT_EQ(row.body, ReadAll(response->GetResponseStream(), 4096));
            // Only answers whose body is "ok" carry filler lines. The 64 bytes are 15 for
            // "X-Fill-000000: ", 47 for the value and 2 for CR LF.
            if (row.status == 200 && std::string(row.body) == "ok") {
                // A filler line of 64 bytes: "X-Fill-000000: ", its value and CR LF.
                EXPECT_EQ(std::string(47, 'v'), CoreStringText(response->Headers.Get("X-Fill-000000")));
            }
        } catch (const WebException& e) {
            EXPECT_TRUE(row.refused) << CoreStringText(e.Message());
            EXPECT_EQ(refusal, CoreStringText(e.Message()));
        }
    }
}
