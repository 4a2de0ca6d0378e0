/*
 * Checks WebService against the WebServiceStandIn HTTP server, whose port each fixture finds in
 * SetUp. Every target URL carries a tag made from the test's name, so Logged returns only the
 * requests this test sent. Each fixture test keeps its settings in an HKCU scratch key named after
 * the test. MakeProxy is checked directly, row by row, from registry values. The last test runs
 * several channels at once under WatchedRuns, with a stop event for each and a bound on memory.
 */
#include "coordinator/WebService.h"

#include "core/win32/Windows.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Array.h"
#include "core/net/WebHeaderCollection.h"
#include "core/net/WebException.h"
#include "core/net/WebProxy.h"
#include "core/win32/RegistryKey.h"
#include "core/win32/ScopedHandle.h"
#include "core/xml/XmlDocument.h"
#include "testing/CoreStringText.h"
#include "testing/HeaderEntries.h"
#include "testing/ScratchRegistryKey.h"
#include "testing/WatchedRuns.h"
#include "testing/WebServiceStandIn.h"

namespace Tollbeck {
namespace Service {
namespace {

using Core::Net::WebHeaderCollection;
using Testing::CoreStringText;
using Testing::WebServiceStandIn;

typedef Testing::HeaderList Entries;
using Testing::HeaderEntries;

// Gives the position of the first logged header whose name matches exactly, with case, or npos
// when there is none; the header-order test compares these positions.
size_t IndexOf(const WebServiceStandIn::Request& request, const std::string& name)
{
    for (size_t i = 0; i < request.headers.size(); ++i) {
        if (request.headers[i].first == name)
            return i;
    }
    return std::string::npos;
}

// Reset by the one test that reads it, then raised once each time a SettingsKey opens its key
// through CountingOpen.
volatile LONG settingsOpens = 0;

// Counts the call, then opens the key as usual, so the channel behaves as it would with a plain
// settings key.
LSTATUS WINAPI CountingOpen(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    InterlockedIncrement(&settingsOpens);
    return RegOpenKeyExA(root, subKey, options, access, result);
}

// A settings key of the test's own (HKCU scratch).
class WebServiceSettings
{
protected:
    // The scratch key is named after the running test, so no two tests share registry values.
    WebServiceSettings() : key(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // open is handed to SettingsKey; the test that counts opens passes CountingOpen here.
    SettingsKey Settings(SettingsKey::OpenKeyFunction open = nullptr) const
    {
        return SettingsKey(HKEY_CURRENT_USER, key.SubKeyPath().c_str(), open);
    }

    void PutText(const char* name, const std::string& text)
    {
        // The size counts the terminating null, as REG_SZ data needs it.
        ASSERT_TRUE(key.Put(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1))) << name;
    }

    void PutNumber(const char* name, DWORD value)
    {
        ASSERT_TRUE(key.Put(name, REG_DWORD, &value, sizeof(value))) << name;
    }

    Testing::ScratchRegistryKey key;
};

// Each row writes some of the four values and states the proxy MakeProxy must give, or none.
TEST(WebServiceProxyTest, ProxyIsBuiltFromTheSettings)
{
    struct Row
    {
        const char* label;
        const char* proxy;            // null: absent
        const char* bypassLocalText;  // REG_SZ, null: absent
        int bypassLocalNumber;        // REG_DWORD, -1: absent
        const char* bypass;           // null: absent
        bool made;
        const char* bypassText;
        std::vector<std::string> entries;
    };
    // Traced: "no Proxy" gives no proxy, even with "ProxyBypass" set. A text "0" is not 4 bytes
    // long, so bypass-on-local stays on and the list reads "<local> ". A DWORD 0 turns it off, and
    // the list is empty. "a  b" keeps the empty middle entry. An empty "ProxyBypass" adds no
    // entries.
    const Row rows[] = {
        {"no Proxy", nullptr, nullptr, -1, "a b", false, "", {}},
        {"Proxy without ProxyBypassLocal", "127.0.0.1:3128", nullptr, -1, nullptr, true, "<local> ", {}},
        {"ProxyBypassLocal as text \"0\"", "127.0.0.1:3128", "0", -1, nullptr, true, "<local> ", {}},
        {"ProxyBypassLocal 0", "127.0.0.1:3128", nullptr, 0, nullptr, true, "", {}},
        {"ProxyBypassLocal 7", "127.0.0.1:3128", nullptr, 7, nullptr, true, "<local> ", {}},
        {"ProxyBypass with two blanks", "127.0.0.1:3128", nullptr, 0, "a  b", true, "a  b ", {"a", "", "b"}},
        {"ProxyBypass empty", "127.0.0.1:3128", nullptr, -1, "", true, "<local> ", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Made inside the loop, so each row has its own key object for one pass only.
        Testing::ScratchRegistryKey scratch("WebServiceProxy");
        auto put = [&](const char* name, DWORD type, const void* data, size_t size) {
            ASSERT_TRUE(scratch.Put(name, type, data, static_cast<DWORD>(size))) << name;
        };
        if (row.proxy)
            put("Proxy", REG_SZ, row.proxy, strlen(row.proxy) + 1);
        if (row.bypassLocalText)
            put("ProxyBypassLocal", REG_SZ, row.bypassLocalText, strlen(row.bypassLocalText) + 1);
        // -1 stands for no REG_DWORD value; a row sets at most one form of "ProxyBypassLocal".
        if (row.bypassLocalNumber >= 0) {
            DWORD number = static_cast<DWORD>(row.bypassLocalNumber);
            put("ProxyBypassLocal", REG_DWORD, &number, sizeof(number));
        }
        if (row.bypass)
            put("ProxyBypass", REG_SZ, row.bypass, strlen(row.bypass) + 1);
        std::unique_ptr<Core::Win32::RegistryKey> settings =
            SettingsKey(HKEY_CURRENT_USER, scratch.SubKeyPath().c_str()).Open();
        ASSERT_TRUE(settings);

        std::unique_ptr<Core::Net::WebProxy> proxy = WebService::MakeProxy(*settings);
        // A row that must not make a proxy ends its checks here.
        ASSERT_EQ(row.made, proxy != nullptr);
        if (!proxy)
            continue;
        EXPECT_EQ(row.proxy, CoreStringText(proxy->Address()));
        EXPECT_EQ(row.bypassText, CoreStringText(proxy->GetBypassList()));
        std::vector<std::string> entries;
        // The entries are compared one by one, so an empty entry from a double blank is seen as
        // its own item.
        for (int i = 0; i < proxy->BypassList().count; ++i)
            entries.push_back(CoreStringText(proxy->BypassList().items[i]));
        EXPECT_EQ(row.entries, entries);
    }
}

// The channel against the web-service stand-in; every target carries the test's tag.
class WebServiceTest : public ::testing::Test, protected WebServiceSettings
{
protected:
    void SetUp() override
    {
        // Find gives the server's port, or the reason in why when there is no server, and the test
        // stops.
        ASSERT_TRUE(WebServiceStandIn::Find(port, why)) << why;
        tag = WebServiceStandIn::Tag(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // The tag is appended with "?" or "&", whichever the path needs. "/echo" becomes
    // "/echo?tag=…", while "/headers?h=…" gets "&tag=…". The host can be "localhost" for the proxy
    // tests, where bypass rules depend on the host name.
    Core::Uri Endpoint(const std::string& path, const char* host = "127.0.0.1") const
    {
        const std::string separator = path.find('?') == std::string::npos ? "?" : "&";
        return Core::Uri(
            ("http://" + std::string(host) + ":" + std::to_string(port) + path + separator + "tag=" + tag)
                .c_str());
    }

    // Asks the server for the requests whose target holds this test's tag. A failed query is
    // reported but does not stop the test.
    std::vector<WebServiceStandIn::Request> Logged()
    {
        std::vector<WebServiceStandIn::Request> requests;
        EXPECT_TRUE(WebServiceStandIn::Requests(port, "tag=" + tag, requests, why)) << why;
        return requests;
    }

    int port = 0;
    std::string why;
    std::string tag;
};

// The caller sends "tk-operation" and "user-agent" in lower case. Each must be replaced by the
// channel's own value, so one of each goes out, and "A" must come before both.
TEST_F(WebServiceTest, HeadersGoOutAsTheCallersThenOperationThenAgentOneOfEach)
{
    WebService channel(Endpoint("/echo"), Settings());
    WebHeaderCollection request;
    request.Set("A", "1");
    request.Set("tk-operation", "x");
    request.Set("user-agent", "y");
    WebHeaderCollection response;
    Core::Xml::XmlDocument body;
    ASSERT_TRUE(body.LoadXml("<Credentials><Serial>TEST-0001</Serial></Credentials>"));

    EXPECT_EQ(200, channel.Post("Login", request, response, body));

    std::vector<WebServiceStandIn::Request> logged = Logged();
    ASSERT_EQ(1u, logged.size());
    const WebServiceStandIn::Request& sent = logged[0];
    // The request line must start with the method and path, so the method is POST and the tag is
    // on the target.
    EXPECT_EQ(0u, sent.line.find("POST /echo?tag=")) << sent.line;
    EXPECT_EQ(std::vector<std::string>{"1"}, sent.Values("A"));
    EXPECT_EQ(std::vector<std::string>{"Login"}, sent.Values("TK-Operation"));
    EXPECT_EQ(std::vector<std::string>{"Vantrel Agent"}, sent.Values("User-Agent"));
    const size_t a = IndexOf(sent, "A");
    const size_t operation = IndexOf(sent, "TK-Operation");
    const size_t agent = IndexOf(sent, "User-Agent");
    ASSERT_NE(std::string::npos, a);
    EXPECT_LT(a, operation);
    EXPECT_LT(operation, agent);
    EXPECT_EQ("<Credentials><Serial>TEST-0001</Serial></Credentials>", sent.body);
    // The caller's collections: the request's is left alone.
    EXPECT_EQ((Entries{{"A", "1"}, {"tk-operation", "x"}, {"user-agent", "y"}}), HeaderEntries(request));
}

// An empty document gives empty markup. The server must see a Content-Length of 0 and no body.
TEST_F(WebServiceTest, EmptyDocumentSendsNoContent)
{
    WebService channel(Endpoint("/echo"), Settings());
    WebHeaderCollection request;
    WebHeaderCollection response;
    Core::Xml::XmlDocument empty;
    EXPECT_EQ(200, channel.Post("Login", request, response, empty));
    std::vector<WebServiceStandIn::Request> logged = Logged();
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ("", logged[0].body);
    EXPECT_EQ(std::vector<std::string>{"0"}, logged[0].Values("Content-Length"));
}

// Each status, 200, 400 and 503 alike, is returned as is. The server's headers are appended after
// the one the caller already had.
TEST_F(WebServiceTest, StatusAndHeadersArePassedThrough)
{
    const int statuses[] = {200, 400, 503};
    for (int status : statuses) {
        SCOPED_TRACE(status);
        WebService channel(
            Endpoint("/headers?h=X-Answer:yes&h=X-Second:two&status=" + std::to_string(status)), Settings());
        WebHeaderCollection request;
        WebHeaderCollection response;
        response.Set("X-Earlier", "kept");
        Core::String body;
        // The endpoint's answer body is the text "headers", and SendRequest hands it back.
        EXPECT_EQ(status, channel.SendRequest("POST", "Login", request, response, "", body));
        EXPECT_EQ("headers", CoreStringText(body));
        Entries entries = HeaderEntries(response);
        ASSERT_LE(3u, entries.size());
        EXPECT_EQ((std::pair<std::string, std::string>("X-Earlier", "kept")), entries[0]);
        auto answer = std::find(entries.begin(), entries.end(),
                                std::make_pair(std::string("X-Answer"), std::string("yes")));
        auto second = std::find(entries.begin(), entries.end(),
                                std::make_pair(std::string("X-Second"), std::string("two")));
        ASSERT_NE(entries.end(), answer);
        // In the answer's order.
        EXPECT_LT(answer, second);

        // Post drops the body but still fills the caller's headers.
        WebHeaderCollection posted;
        EXPECT_EQ(status, channel.Post("Login", request, posted, Core::Xml::XmlDocument()));
        EXPECT_EQ("yes", CoreStringText(posted.Get("X-Answer")));
    }
}

// A closed port fails before any answer, so SendRequest returns 0 with both outputs untouched. A
// dropped connection throws instead. In both rows, Post returns 0.
TEST_F(WebServiceTest, NoAnswerGivesZeroAndLeavesTheCallersHeadersAlone)
{
    struct Row
    {
        const char* label;
        Core::Uri endpoint;
        bool readingThrows;  // a dropped connection fails while its (empty) body is read
    };
    // 0 from ClosedPort would leave no port to try, so the test stops there.
    const int closed = WebServiceStandIn::ClosedPort();
    ASSERT_NE(0, closed);
    const Row rows[] = {
        {"closed port", Core::Uri(("http://127.0.0.1:" + std::to_string(closed) + "/login").c_str()), false},
        {"connection dropped", Endpoint("/drop"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WebService channel(row.endpoint, Settings());
        WebHeaderCollection request;
        WebHeaderCollection response;
        response.Set("X-Earlier", "kept");
        Core::String body("untouched");
        if (row.readingThrows) {
            EXPECT_THROW(channel.SendRequest("POST", "Login", request, response, "", body),
                         Core::Net::WebException);
        } else {
            EXPECT_EQ(0, channel.SendRequest("POST", "Login", request, response, "", body));
            EXPECT_EQ("untouched", CoreStringText(body));
        }
        // The dropped row throws, and its caller's headers still hold only the entry set before.
        EXPECT_EQ((Entries{{"X-Earlier", "kept"}}), HeaderEntries(response));
        EXPECT_EQ(0, channel.Post("Login", request, response, Core::Xml::XmlDocument()));
    }
}

// A body of exactly MaxAnswerLength bytes is read in full. One byte more, whether sent plainly,
// chunked or without end, throws the bound's message, leaves the caller's body as it was, and
// makes Post return 0.
TEST_F(WebServiceTest, AnAnswerBodyIsReadOnlyUpToTheBound)
{
    struct Row
    {
        const char* label;
        std::string path;
        bool refused;
    };
    // The bound as text, used to build the message the exception must carry.
    const std::string bound = std::to_string(WebService::MaxAnswerLength);
    const std::string past = std::to_string(WebService::MaxAnswerLength + 1);
    const Row rows[] = {
        {"exactly the bound", "/bytes?count=" + bound, false},
        {"one byte past it", "/bytes?count=" + past, true},
        {"one byte past it, chunked", "/bytes?chunked=1&count=" + past, true},
        {"an answer that never ends", "/defaults/config.xml?variant=endless", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WebService channel(Endpoint(row.path), Settings());
        WebHeaderCollection request;
        WebHeaderCollection response;
        Core::String body("untouched");
        if (row.refused) {
            try {
                channel.SendRequest("POST", "Login", request, response, "", body);
                ADD_FAILURE() << "no exception";
            } catch (const Core::Net::WebException& e) {
                EXPECT_EQ("The answer is longer than " + bound + " bytes", CoreStringText(e.Message()));
            }
            EXPECT_EQ("untouched", CoreStringText(body));
            EXPECT_EQ(0, channel.Post("Login", request, response, Core::Xml::XmlDocument()));
        } else {
            EXPECT_EQ(200, channel.SendRequest("POST", "Login", request, response, "", body));
            // Exactly the bound passes: the last read fills the room to zero, and the next read
            // ends the loop by returning nothing.
            EXPECT_EQ(WebService::MaxAnswerLength, body.Length());
        }
    }
}

// The waitable timer works as the cancel event. It is manual-reset, so it stays signalled for the
// second Post.
TEST_F(WebServiceTest, CancelEventEndsAnExchangeInFlightAndSendsNoMore)
{
    // Signalled by the system half a second into an answer that takes half a minute.
    Core::Win32::ScopedHandle cancel(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(cancel.IsValid()) << GetLastError();
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units: 5,000,000 of them make half a second.
    due.QuadPart = -5000000LL;
    ASSERT_TRUE(SetWaitableTimer(cancel.Get(), &due, 0, nullptr, nullptr, FALSE)) << GetLastError();
    WebService channel(Endpoint("/sleep?ms=30000"), Settings(), cancel.Get());
    WebHeaderCollection request;
    WebHeaderCollection response;
    const DWORD start = GetTickCount();
    EXPECT_EQ(0, channel.Post("Login", request, response, Core::Xml::XmlDocument()));
    const DWORD spent = GetTickCount() - start;
    printf("a post cancelled after %lu ms\n", static_cast<unsigned long>(spent));
    // The answer would take 30 s, so coming back within 10 s shows that the cancel, not the
    // answer, ended the exchange.
    EXPECT_LT(spent, 10000u);
    EXPECT_EQ(1u, Logged().size());
    // Once cancelled, nothing more goes out.
    EXPECT_EQ(0, channel.Post("Login", request, response, Core::Xml::XmlDocument()));
    // Still one request on the log: the cancelled channel sends nothing more.
    EXPECT_EQ(1u, Logged().size());
}

TEST_F(WebServiceTest, NamedProxyIsUsedAsTheSettingsSay)
{
    struct Row
    {
        const char* label;
        const char* bypassLocalText;
        int bypassLocalNumber;
        const char* bypass;
        bool proxied;
    };
    const Row rows[] = {
        {"ProxyBypassLocal absent: localhost goes direct", nullptr, -1, nullptr, false},
        {"ProxyBypassLocal as text \"0\": absent", "0", -1, nullptr, false},
        {"ProxyBypassLocal 0: through the proxy", nullptr, 0, nullptr, true},
        {"ProxyBypass naming the host: direct", nullptr, 0, "other.example  localhost", false},
    };
    // The host is written once; each row sets only the two bypass values.
    PutText("Proxy", "127.0.0.1:" + std::to_string(port));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Both bypass values are deleted before each row, so values from the row before never
        // carry over; deleting a value that is not there does no harm here.
        RegDeleteKeyValueA(HKEY_CURRENT_USER, key.SubKeyPath().c_str(), "ProxyBypassLocal");
        RegDeleteKeyValueA(HKEY_CURRENT_USER, key.SubKeyPath().c_str(), "ProxyBypass");
        if (row.bypassLocalText)
            PutText("ProxyBypassLocal", row.bypassLocalText);
        if (row.bypassLocalNumber >= 0)
            PutNumber("ProxyBypassLocal", static_cast<DWORD>(row.bypassLocalNumber));
        if (row.bypass)
            PutText("ProxyBypass", row.bypass);

        // The target is "localhost", the name that bypass-on-local and the "ProxyBypass" row are
        // meant to match.
        WebService channel(Endpoint("/echo", "localhost"), Settings());
        WebHeaderCollection request;
        WebHeaderCollection response;
        EXPECT_EQ(200, channel.Post("Login", request, response, Core::Xml::XmlDocument()));
        EXPECT_EQ(row.proxied ? "stand-in-proxy" : "", CoreStringText(response.Get("Via")));
    }
    // Without "Proxy" the other values are not looked at.
    RegDeleteKeyValueA(HKEY_CURRENT_USER, key.SubKeyPath().c_str(), "Proxy");
    // The last row's "ProxyBypassLocal" 0 and "ProxyBypass" are still set. Without "Proxy",
    // MakeProxy returns null before it reads them.
    WebService direct(Endpoint("/echo", "localhost"), Settings());
    WebHeaderCollection request;
    WebHeaderCollection response;
    EXPECT_EQ(200, direct.Post("Login", request, response, Core::Xml::XmlDocument()));
    EXPECT_EQ("", CoreStringText(response.Get("Via")));
}

// The first Post finds no "AgentString" and sends the default. The second reads "Agent/1" and
// keeps it, so the third still sends it after the change. A new channel reads "Agent/2".
TEST_F(WebServiceTest, AgentStringIsReadUntilFoundThenKept)
{
    WebService channel(Endpoint("/echo"), Settings());
    WebHeaderCollection request;
    WebHeaderCollection response;
    const Core::Xml::XmlDocument empty;
    EXPECT_EQ(200, channel.Post("Login", request, response, empty));
    PutText("AgentString", "Agent/1");
    EXPECT_EQ(200, channel.Post("Login", request, response, empty));
    PutText("AgentString", "Agent/2");
    EXPECT_EQ(200, channel.Post("Login", request, response, empty));
    WebService fresh(Endpoint("/echo"), Settings());
    EXPECT_EQ(200, fresh.Post("Login", request, response, empty));

    std::vector<WebServiceStandIn::Request> logged = Logged();
    ASSERT_EQ(4u, logged.size());
    const char* const agents[] = {"Vantrel Agent", "Agent/1", "Agent/1", "Agent/2"};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<std::string>{agents[i]}, logged[i].Values("User-Agent"));
    }
}

// The ftp endpoint gets no request, so the settings are never opened and nothing reaches the
// server. Each of the two http posts opens the key once.
TEST_F(WebServiceTest, SettingsAreOpenedForEveryRequestAndNeverForAnotherScheme)
{
    // The counter is global, so it is reset here before counting.
    settingsOpens = 0;
    WebService ftp(Core::Uri(("ftp://127.0.0.1:" + std::to_string(port) + "/echo?tag=" + tag).c_str()),
                   Settings(CountingOpen));
    WebHeaderCollection request;
    WebHeaderCollection response;
    EXPECT_EQ(0, ftp.Post("Login", request, response, Core::Xml::XmlDocument()));
    EXPECT_EQ(0, settingsOpens);
    EXPECT_TRUE(Logged().empty());

    WebService http(Endpoint("/echo"), Settings(CountingOpen));
    EXPECT_EQ(200, http.Post("Login", request, response, Core::Xml::XmlDocument()));
    EXPECT_EQ(200, http.Post("Login", request, response, Core::Xml::XmlDocument()));
    EXPECT_EQ(2, settingsOpens);
}

// The login channel against hostile answers (outside/webservice/hostile.py): an endless header
// block or body ends at its bound, headers followed by silence and a body at 10 B/s end at
// the stop (the cancel event; the Part's 300 s per step would end them otherwise), each as no
// answer, and this process's committed memory stays within 64 MiB of where it was, during the
// exchanges and after them.
TEST_F(WebServiceTest, HostileAnswersAreNoAnswerAndHoldNoMemory)
{
    struct Row
    {
        const char* mode;
        // The stop event is set this many milliseconds after the run starts; rows with 0 must end
        // on their own, through the read bounds.
        DWORD stopAfter;  // ms; 0: no stop
        DWORD within;     // ms
    };
    const Row rows[] = {
        {"silent", 1000, 2500},  {"endlessheaders", 0, 3000}, {"endlesschunked", 0, 3000},
        {"trickle", 1000, 2500}, {"lyinglength", 0, 3000},
    };
    // statuses starts at -1, so a run that never set its status cannot pass as 0.
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    // The handles and channels are held by unique_ptr: the lambdas keep raw pointers to them, and
    // those stay valid as the vectors grow.
    std::vector<std::unique_ptr<Core::Win32::ScopedHandle>> stops;
    std::vector<std::unique_ptr<WebService>> channels;
    // Sized once, before the loop, so the addresses taken of its items never move.
    std::vector<int32_t> statuses(count, -1);
    Testing::WatchedRuns runs;
    for (size_t i = 0; i < count; ++i) {
        // Manual-reset and unsignalled: once set, the stop stays set for the channel's life.
        stops.emplace_back(new Core::Win32::ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
        ASSERT_TRUE(stops.back()->IsValid()) << GetLastError();
        channels.emplace_back(new WebService(Endpoint(std::string("/hostile/") + rows[i].mode), Settings(),
                                             stops.back()->Get()));
        WebService* channel = channels.back().get();
        int32_t* status = &statuses[i];
        runs.Add(
            [channel, status]() {
                WebHeaderCollection request;
                WebHeaderCollection answer;
                Core::Xml::XmlDocument body;
                *status = channel->Post("Login", request, answer, body);
            },
            stops.back()->Get(), rows[i].stopAfter);
    }
    // WinINet's own threads are made by a first exchange, before the baseline.
    {
        WebService warm(Endpoint("/status/200"), Settings());
        WebHeaderCollection request;
        WebHeaderCollection answer;
        Core::Xml::XmlDocument body;
        ASSERT_EQ(200, warm.Post("Login", request, answer, body));
    }
    runs.Run(120000, 3000);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(std::string(rows[i].mode) + (rows[i].stopAfter != 0 ? ", stopped" : ""));
        // A run that has not ended makes its status and timing meaningless, so the row stops here.
        ASSERT_TRUE(runs.Ended(i)) << "still running after " << runs.Took(i) << " ms";
        EXPECT_EQ(0, statuses[i]);
        // Each run must end within its row's bound: 2.5 s for a stop at 1 s, 3 s for a bound
        // reached by reading.
        EXPECT_LE(runs.Took(i), rows[i].within);
    }
    // Committed memory may rise by at most 64 MiB over the baseline, both during the exchanges and
    // after them.
    EXPECT_TRUE(runs.MemoryStayedWithin(64 * 1024 * 1024));
    runs.Print("hostile answers to the login channel", [&](size_t i) {
        return std::string(rows[i].mode) + (rows[i].stopAfter != 0 ? ", stopped" : "");
    });
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
