#include "core/net/WebClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Exception.h"
#include "core/net/WebException.h"
#include "core/win32/Windows.h"
#include "core/ManualResetEvent.h"
#include "core/win32/ScopedHandle.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/WatchedRuns.h"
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

    // A fresh client for each call: no total time-out, no cancel event and the Unbounded length;
    // the String is owned by the result, which stays null when DownloadString returns null.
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

// Sizes around WebClient::ReadSize (8192): a body of 8192 bytes fills one read and ends on the
// next read's 0, while 8193 bytes needs a second read of 1 byte; the chunked rows give no
// Content-Length to reserve by, so the text grows with each Append.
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

// The Location header sits URL-encoded in the h parameter; the check passes only if the redirect
// is followed and the target's 20480 bytes come back whole.
TEST_F(WebClientTest, RedirectedDownloadIsTheTargetsBodyWhole)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/headers?status=302&h=Location:%20/bytes%3Fcount%3D20480"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(WebServiceStandIn::Pattern(20480), CoreStringText(*text));
}

// DownloadString reserves 1 byte when nothing was appended, so data is an empty C string and not
// null.
TEST_F(WebClientTest, EmptyBodyGivesAnEmptyText)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/bytes?count=0"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(0, text->Length());
    ASSERT_NE(nullptr, text->data);
    EXPECT_STREQ("", text->data);
}

// DownloadString does not look at the status, so the 404's own body is the text.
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

// CreateGetRequest compares the scheme with "HTTP", so a mixed-case "Http" must still pass that
// check.
TEST_F(WebClientTest, SchemeIsMatchedIgnoringCase)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download("Http://127.0.0.1:" + std::to_string(port) + "/status/200");
    ASSERT_NE(nullptr, text);
    EXPECT_EQ("status 200", CoreStringText(*text));
}

// These throw in CreateGetRequest before any connection, so no service is needed; a WebException
// here counts as a failure, because only "Not implemented" is expected.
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

// Uri::TryCreate fails, and CreateGetRequest turns GetLastError into a WebException whose text is
// WinINet's message for that error.
TEST_F(WebClientTest, TextThatIsNoUrlGivesTheCrackingError)
{
    try {
        Download("not a url");
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_UNRECOGNIZED_SCHEME), CoreStringText(e.Message()));
    }
}

// With no bound set, none of these is refused for length; in the 1.5 GB row the reservation is
// capped at MaxReserve (1 MiB), so the failure is the short body and not memory.
TEST_F(WebClientTest, AnAnswerCutShortIsAFailedDownload)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        const char* pathAndQuery;
        const char* error;
    };
    const Row rows[] = {
        {"cut after half", "/bytes?count=30000&cut=15000", "The answer ended after 15000 of 30000 bytes"},
        {"cut before the body", "/bytes?count=100&cut=0", "The answer ended after 0 of 100 bytes"},
        // 1.5 GB announced and 30 bytes sent: the bounded reservation is not what fails.
        {"huge length announced", "/bytes?count=30&length=1500000000",
         "The answer ended after 30 of 1500000000 bytes"},
        {"dropped before any status", "/drop", "The connection closed before an answer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            std::unique_ptr<String> text = Download(Url(row.pathAndQuery));
            ADD_FAILURE() << "no exception; " << (text ? text->Length() : -1) << " bytes";
        } catch (const WebException& e) {
            EXPECT_EQ(row.error, CoreStringText(e.Message()));
        }
    }
}

// 20480 is below MaxReserve, so it is reserved once; a capacity equal to the length shows the
// appends never grew the text past it.
TEST_F(WebClientTest, AnnouncedLengthIsReservedUpToTheBound)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<String> text = Download(Url("/bytes?count=20480"));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(20480, text->Length());
    // One reservation of the announced size: the text did not grow piece by piece past it.
    EXPECT_EQ(20480, text->capacity);
}

// Traced: with bound 8192 and 8192 bytes, the first read takes 8192, then room is 0 and a 1-byte
// read returns 0, so the body is whole; with 8193 chunked bytes that 1-byte read returns 1, total
// becomes 8193 and the body is refused; bound 100 asks for at most 101 bytes and refuses on the
// 101st.
TEST_F(WebClientTest, ABodyIsBoundedWhileItIsRead)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* label;
        const char* pathAndQuery;
        uint64_t largestLength;
        int accepted;  // pattern bytes returned; -1: refused as longer than largestLength
    };
    const Row rows[] = {
        {"exactly the bound, announced", "/bytes?count=8192", 8192, 8192},
        {"one byte past the bound, announced", "/bytes?count=8193", 8192, -1},
        {"exactly the bound, chunked", "/bytes?count=8192&chunked=1", 8192, 8192},
        {"one byte past the bound, chunked", "/bytes?count=8193&chunked=1", 8192, -1},
        {"a bound below one read, chunked", "/bytes?count=20000&chunked=1", 100, -1},
        {"empty body, bound 0", "/bytes?count=0", 0, 0},
        {"one byte, bound 0, chunked", "/bytes?count=1&chunked=1", 0, -1},
        // Refused on the announced length alone: these bodies are short of it and would
        // otherwise fail as cut.
        {"1.5 GB announced", "/bytes?count=30&length=1500000000", 1048576, -1},
        {"past 4 GB announced", "/bytes?count=30&length=4294967326", 1048576, -1},
        {"no bound", "/bytes?count=20000&chunked=1", WebClient::Unbounded, 20000},
    };
    // The expected text is built with std::to_string of the same uint64_t that ThrowTooLong
    // formats with %llu, so the numbers must match digit for digit.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            WebClient client;
            std::unique_ptr<String> text(
                client.DownloadString(Url(row.pathAndQuery).c_str(), row.largestLength));
            ASSERT_NE(nullptr, text);
            EXPECT_EQ(WebServiceStandIn::Pattern(row.accepted), CoreStringText(*text));
        } catch (const WebException& e) {
            EXPECT_EQ(-1, row.accepted) << CoreStringText(e.Message());
            EXPECT_EQ("The answer is longer than " + std::to_string(row.largestLength) + " bytes",
                      CoreStringText(e.Message()));
        }
    }
}

// Traced with bound 1500: the first read asks for 1501 and gets a 1000-byte piece, the next asks
// for 501 and the second piece pushes total to 1501, so the refusal comes after about 2 s, not the
// 60 s the server would take.
TEST_F(WebClientTest, AnEndlessBodyIsDroppedOncePastTheBound)
{
    ASSERT_TRUE(found) << why;
    // 60 pieces 1 s apart, with no length announced: only a download that stops reading
    // once the bound is passed ends within the test's time.
    const ULONGLONG before = GetTickCount64();
    try {
        WebClient client;
        std::unique_ptr<String> text(
            client.DownloadString(Url("/bytes?count=60000&chunk=1000&delay=1000&chunked=1").c_str(), 1500));
        FAIL() << "no exception; " << (text ? text->Length() : -1) << " bytes";
    } catch (const WebException& e) {
        EXPECT_EQ("The answer is longer than 1500 bytes", CoreStringText(e.Message()));
    }
    EXPECT_LT(GetTickCount64() - before, 30000u);
}

// The due time is relative, in 100 ns units, so -10000000 is 1 s; a manual-reset timer stays
// signalled once due, and the client passes it to the request as its CancelEvent.
TEST_F(WebClientTest, TheClientsCancelEventEndsAPendingStep)
{
    ASSERT_TRUE(found) << why;
    // A waitable timer is the cancel: it is signalled 1 s into a step that would wait 60 s.
    Core::Win32::ScopedHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(timer.IsValid());
    LARGE_INTEGER due;
    due.QuadPart = -10000000LL;
    ASSERT_TRUE(SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE));
    const ULONGLONG before = GetTickCount64();
    try {
        WebClient client(0, timer.Get());
        std::unique_ptr<String> text(client.DownloadString(Url("/sleep?ms=60000").c_str()));
        FAIL() << "no exception";
    } catch (const WebException& e) {
        EXPECT_EQ(WinInetMessage(ERROR_INTERNET_OPERATION_CANCELLED), CoreStringText(e.Message()));
    }
    EXPECT_LT(GetTickCount64() - before, 30000u);
}

// What DownloadFile made of one answer: the exception's kind and text, and the file.
struct FileDownload
{
    // Stored: no exception; WebFailure: a WebException; OtherFailure: any other Core::Exception.
    enum class Outcome
    {
        Stored,
        WebFailure,
        OtherFailure,
    };
    Outcome outcome;
    std::string message;
};

// The catch order tells the kinds apart, so WebException is caught before Core::Exception.
FileDownload DownloadToFile(const std::string& url, const std::string& path, HANDLE cancel = nullptr,
                            uint64_t largestLength = WebClient::Unbounded)
{
    try {
        WebClient client;
        client.DownloadFile(url.c_str(), path.c_str(), cancel, largestLength);
        return {FileDownload::Outcome::Stored, ""};
    } catch (const WebException& e) {
        return {FileDownload::Outcome::WebFailure, CoreStringText(e.Message())};
    } catch (const Core::Exception& e) {
        return {FileDownload::Outcome::OtherFailure, CoreStringText(e.Message())};
    }
}

// The target is first filled with other content, so a Stored row shows the file was truncated; for
// failures only a non-empty message is checked, since what was written so far may stay in the
// file.
TEST_F(WebClientTest, DownloadFileStoresOnlyAWholeOkAnswer)
{
    ASSERT_TRUE(found) << why;
    Testing::ScratchFolder folder("DownloadFileStoresOnlyAWholeOkAnswer");
    struct Row
    {
        const char* label;
        const char* pathAndQuery;
        FileDownload::Outcome outcome;
        int stored;  // pattern bytes in the file when the outcome is Stored
    };
    const Row rows[] = {
        {"more than one read", "/bytes?count=20000", FileDownload::Outcome::Stored, 20000},
        {"chunked, no length to check", "/bytes?count=9000&chunked=1", FileDownload::Outcome::Stored, 9000},
        {"empty body", "/bytes?count=0", FileDownload::Outcome::Stored, 0},
        {"not found", "/status/404", FileDownload::Outcome::WebFailure, 0},
        {"server error", "/status/500", FileDownload::Outcome::WebFailure, 0},
        {"a body of a 404", "/bytes?count=100&status=404", FileDownload::Outcome::WebFailure, 0},
        {"shorter than announced", "/bytes?count=100&length=5000", FileDownload::Outcome::WebFailure, 0},
        {"dropped connection", "/drop", FileDownload::Outcome::WebFailure, 0},
        {"cut short", "/bytes?count=20000&cut=10000", FileDownload::Outcome::WebFailure, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string path = folder.Child("target.bin");
        Testing::WriteFileBytes(path, "old content");
        FileDownload result = DownloadToFile(Url(row.pathAndQuery), path);
        ASSERT_EQ(row.outcome, result.outcome) << result.message;
        if (row.outcome == FileDownload::Outcome::Stored)
            EXPECT_EQ(WebServiceStandIn::Pattern(row.stored), Testing::ReadFileBytes(path));
        else
            EXPECT_FALSE(result.message.empty());
    }
}

// CreateGetRequest throws before File::Open, so this fails before any file is created.
TEST_F(WebClientTest, DownloadFileOfAnotherSchemeIsNotImplemented)
{
    Testing::ScratchFolder folder("DownloadFileOfAnotherSchemeIsNotImplemented");
    FileDownload result = DownloadToFile("ftp://127.0.0.1/p.msi", folder.Child("p.msi"));
    EXPECT_EQ(FileDownload::Outcome::OtherFailure, result.outcome);
    EXPECT_EQ("Not implemented", result.message);
}

// File::Open cannot create a file in a folder that does not exist, and the message must carry the
// path.
TEST_F(WebClientTest, DownloadFileToATargetThatCannotBeMadeThrows)
{
    ASSERT_TRUE(found) << why;
    Testing::ScratchFolder folder("DownloadFileToATargetThatCannotBeMadeThrows");
    const std::string path = folder.Child("missing folder\\p.msi");
    FileDownload result = DownloadToFile(Url("/bytes?count=10"), path);
    EXPECT_EQ(FileDownload::Outcome::OtherFailure, result.outcome);
    EXPECT_NE(std::string::npos, result.message.find(path)) << result.message;
}

// The parameter's event is looked at only before each read, so the cancel shows as DownloadFile's
// own Core::Exception and not as the client's WebException for a cancelled step.
TEST_F(WebClientTest, DownloadFileStopsBetweenReadsOnceTheCancelEventIsSet)
{
    ASSERT_TRUE(found) << why;
    Testing::ScratchFolder folder("DownloadFileStopsBetweenReadsOnceTheCancelEventIsSet");
    Core::ManualResetEvent cancel(true);
    // 60 pieces 1 s apart: only a cancelled download ends within the test's time.
    const ULONGLONG before = GetTickCount64();
    FileDownload result = DownloadToFile(Url("/bytes?count=60000&chunk=1000&delay=1000"),
                                         folder.Child("slow.bin"), cancel.Handle());
    EXPECT_EQ(FileDownload::Outcome::OtherFailure, result.outcome);
    EXPECT_EQ("The download was cancelled", result.message);
    EXPECT_LT(GetTickCount64() - before, 30000u);
}

TEST_F(WebClientTest, DownloadFileFetchesWhatWasPublished)
{
    ASSERT_TRUE(found) << why;
    Testing::ScratchFolder folder("DownloadFileFetchesWhatWasPublished");
    // The process id keeps the published name apart from other runs that publish to the same
    // service.
    const std::string name = "/updates/WebClientTest-" + std::to_string(GetCurrentProcessId()) + "/p.msi";
    // The explicit length 12 keeps the embedded NUL and the literal's final NUL in the body, so a
    // copy that stops at a NUL fails the comparison.
    std::string body("MSI\0bytes\r\n", 12);
    std::string failure;
    ASSERT_TRUE(WebServiceStandIn::Publish(port, name, body, failure)) << failure;
    const std::string path = folder.Child("p.msi");
    FileDownload result = DownloadToFile(Url(name), path);
    ASSERT_EQ(FileDownload::Outcome::Stored, result.outcome) << result.message;
    EXPECT_EQ(body, Testing::ReadFileBytes(path));
    // What was never published is a 404 page, not a package.
    EXPECT_EQ(FileDownload::Outcome::WebFailure, DownloadToFile(Url(name + ".missing"), path).outcome);
}

// Announced: a Content-Length of 20000 is refused before any read, so nothing is written. Chunked:
// ReadBounded throws before the piece that passes 10000 is written, so at most 10000 bytes reach
// the file.
TEST_F(WebClientTest, DownloadFileRefusesABodyPastTheBound)
{
    ASSERT_TRUE(found) << why;
    Testing::ScratchFolder folder("DownloadFileRefusesABodyPastTheBound");
    struct Row
    {
        const char* label;
        const char* pathAndQuery;
        size_t mostWritten;  // bytes that may be in the file after the refusal
    };
    const Row rows[] = {
        {"announced past the bound", "/bytes?count=20000", 0},
        {"chunked past the bound", "/bytes?count=20000&chunked=1", 10000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string path = folder.Child("target.bin");
        FileDownload result = DownloadToFile(Url(row.pathAndQuery), path, nullptr, 10000);
        EXPECT_EQ(FileDownload::Outcome::WebFailure, result.outcome);
        EXPECT_EQ("The answer is longer than 10000 bytes", result.message);
        EXPECT_LE(Testing::ReadFileBytes(path).size(), row.mostWritten);
    }
    // Exactly the bound is whole.
    const std::string path = folder.Child("exact.bin");
    ASSERT_EQ(FileDownload::Outcome::Stored,
              DownloadToFile(Url("/bytes?count=10000"), path, nullptr, 10000).outcome);
    EXPECT_EQ(WebServiceStandIn::Pattern(10000), Testing::ReadFileBytes(path));
}

// Hostile answers (outside/webservice/hostile.py) for both downloads: each ends within its
// bound (the total time-out, the header bound, the body bound), a stop during it (the cancel
// event) ends it at once, and this process's committed memory stays within 64 MiB of where it
// was, during the downloads and after them, while WinINet settles what was closed.
TEST_F(WebClientTest, HostileAnswersEndWithinTheirBoundsAndHoldNoMemory)
{
    ASSERT_TRUE(found) << why;
    // The total time-out of each client in ms, and the body bound of 1 MiB that bodyTooLong names.
    const int32_t total = 5000;
    const uint64_t largest = 1024 * 1024;
    const std::string timedOut = WinInetMessage(ERROR_INTERNET_TIMEOUT);
    const std::string cancelled = WinInetMessage(ERROR_INTERNET_OPERATION_CANCELLED);
    const std::string headersTooLong = "The answer's headers are longer than 65536 bytes";
    const std::string bodyTooLong = "The answer is longer than 1048576 bytes";
    struct Row
    {
        const char* mode;
        bool file;        // DownloadFile, else DownloadString
        DWORD stopAfter;  // ms; 0: no stop
        const std::string* error;
        DWORD within;  // ms
    };
    // Time-out rows must end within the total time-out plus 2 s, stopped rows within 2 s of their
    // start, and the header and body bound rows within 3 s.
    const Row rows[] = {
        {"silent", false, 0, &timedOut, total + 2000},
        {"silent", true, 0, &timedOut, total + 2000},
        {"silent", false, 1000, &cancelled, 2000},
        {"silent", true, 1000, &cancelled, 2000},
        {"endlessheaders", false, 0, &headersTooLong, 3000},
        {"endlessheaders", true, 0, &headersTooLong, 3000},
        {"endlesschunked", false, 0, &bodyTooLong, 3000},
        {"endlesschunked", true, 0, &bodyTooLong, 3000},
        {"trickle", false, 0, &timedOut, total + 2000},
        {"trickle", true, 0, &timedOut, total + 2000},
        {"trickle", false, 1000, &cancelled, 2000},
        {"trickle", true, 1000, &cancelled, 2000},
        {"lyinglength", false, 0, &bodyTooLong, 3000},
        {"lyinglength", true, 0, &bodyTooLong, 3000},
    };
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    Testing::ScratchFolder folder("HostileAnswersEndWithinTheirBoundsAndHoldNoMemory");
    std::vector<std::unique_ptr<Core::ManualResetEvent>> stops;
    std::vector<std::string> errors(count);
    Testing::WatchedRuns runs;
    // Every row gets its own stop event and its own slot in errors; errors is sized before the
    // loop and never resized, so each run's pointer into it stays valid.
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        stops.emplace_back(new Core::ManualResetEvent(false));
        HANDLE stop = stops.back()->Handle();
        const std::string url = Url(std::string("/hostile/") + row.mode);
        const std::string path = folder.Path() + "\\download-" + std::to_string(i);
        std::string* error = &errors[i];
        runs.Add(
            [=]() {
                try {
                    WebClient client(total, stop);
                    // File rows pass a null cancel to DownloadFile, so the stop acts only through
                    // the client's event and ends the pending step, which is why both kinds expect
                    // the same cancelled message.
                    if (row.file) {
                        client.DownloadFile(url.c_str(), path.c_str(), nullptr, largest);
                    } else {
                        std::unique_ptr<String> text(client.DownloadString(url.c_str(), largest));
                    }
                    *error = "no exception";
                } catch (const Core::Exception& e) {
                    *error = CoreStringText(e.Message());
                }
            },
            stop, row.stopAfter);
    }
    // WinINet's own threads are made by a first download, before the baseline.
    ASSERT_NE(nullptr, Download(Url("/status/200")));
    runs.Run(120000, 3000);
    for (size_t i = 0; i < count; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string(row.mode) + (row.file ? ", to a file" : ", to a text") +
                     (row.stopAfter != 0 ? ", stopped" : ""));
        // A run that has not ended fails here, before its error text is compared.
        ASSERT_TRUE(runs.Ended(i)) << "still running after " << runs.Took(i) << " ms";
        EXPECT_EQ(*row.error, errors[i]);
        EXPECT_LE(runs.Took(i), row.within);
    }
    // Committed memory, measured during the runs and after them, must stay within 64 MiB of the
    // baseline taken before the runs started.
    EXPECT_TRUE(runs.MemoryStayedWithin(64 * 1024 * 1024));
    runs.Print("hostile answers", [&](size_t i) {
        return std::string(rows[i].mode) + (rows[i].file ? " to a file" : " to a text") +
               (rows[i].stopAfter != 0 ? ", stopped" : "") + ": " + errors[i];
    });
}
