#include "coordinator/TollbeckService.h"

#include "core/win32/Windows.h"

#include <psapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/Configuration.h"
#include "coordinator/CredentialLibrary.h"
#include "coordinator/ServiceLog.h"
#include "core/ManualResetEvent.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/ScopedServiceHandle.h"
#include "core/xml/XmlDocument.h"
#include "protocol/GetSessionIDRequestMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/PipeNames.h"
#include "testing/AesBase64.h"
#include "testing/ChildProcess.h"
#include "testing/CoreStringText.h"
#include "testing/EventLogLines.h"
#include "testing/FileBytes.h"
#include "testing/HexBytes.h"
#include "testing/ListenerTestHost.h"
#include "testing/PipeNameSquatter.h"
#include "testing/ProcessMemory.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"
#include "testing/ScratchFolder.h"
#include "testing/ScratchRegistryKey.h"
#include "testing/ServiceState.h"
#include "testing/SilentHttpServer.h"
#include "testing/SystemMessage.h"
#include "testing/WebServiceStandIn.h"

namespace Tollbeck {
namespace Service {
namespace {

using TestHost::Connection;
using Testing::WebServiceStandIn;
typedef Testing::PipeExchange::Result Result;

// The key and IV that ExpectStoredDefaults decrypts the stored file with; every stored-defaults
// check depends on them matching what the service encrypts with.
const char FileKey[] = "8d2b6e4f0a1c3e5d7f9b2a4c6e8d0f13";
const char FileIV[] = "57a9c1e3f5b7d9021a3c5e7f9b1d3f24";
// The session id the stand-in hands out when the login endpoint names none.
const uint64_t StandInSessionId = 0x0123456789ABCDEFull;

// Each wide character is cut down to one char, so only plain ASCII text, such as the program
// folder's path, comes through unchanged.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

bool Exists(const std::string& path)
{
    // A folder counts as well as a file, and any failure of the attribute query, not only a
    // missing path, reads as absent.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What the stand-in's defaults are, as this library writes them.
std::string ServedDefaults(int port)
{
    // The expected text is made by loading this markup and writing it back through XmlDocument, so
    // it carries that writer's formatting, not the literal's; port goes into the Login server's
    // URL.
    Core::Xml::XmlDocument document;
    EXPECT_TRUE(
        document.LoadXml(("<Configuration><ServerGroups preferred=\"Main\"><Group id=\"Main\"><Server "
                          "id=\"Login\">http://127.0.0.1:" +
                          std::to_string(port) + "/login</Server></Group></ServerGroups></Configuration>")
                             .c_str()));
    Core::String markup;
    document.WriteTo(markup);
    return Testing::CoreStringText(markup);
}

// The file holds the stand-in's defaults, encrypted on one line.
void ExpectStoredDefaults(const std::string& path, int port)
{
    const std::string stored = Testing::ReadFileBytes(path);
    std::string plain;
    // Stops here, printing the stored bytes, when they do not decrypt with FileKey and FileIV; the
    // plain text must then equal the served defaults, and the stored text may hold no CR or LF.
    ASSERT_TRUE(Testing::AesBase64::Decrypt(stored, FileKey, FileIV, plain)) << stored;
    EXPECT_EQ(ServedDefaults(port), plain);
    EXPECT_EQ(std::string::npos, stored.find_first_of("\r\n"));
}

// One session request on a registered connection: the answer's type, and the id and key or
// the error code it carries.
struct SessionAnswer
{
    uint16_t type = 0xFFFF;
    uint64_t id = 0;
    std::string keyHex;
    uint32_t code = 0;
};

SessionAnswer AskForSession(Connection& connection)
{
    SessionAnswer answer;
    std::vector<uint8_t> record;
    // Waits up to 60000 ms; anything other than an answer fails the check, yet the record is still
    // read below.
    EXPECT_EQ(Result::Answer,
              connection.Exchange(TestHost::RecordOf(GetSessionIDRequestMessage()), record, 60000));
    answer.type = TestHost::TypeOf(record);
    GetSessionIDResponseMessage session;
    // Only a record that parses as a session response fills id and keyHex; otherwise they stay 0
    // and empty. ReadError is tried on every record to pick up an error code.
    if (session.FromRecord(record.data(), static_cast<uint32_t>(record.size()))) {
        answer.id = session.GetSessionId();
        // The key is kept as hex text so that two answers' keys compare with one string check.
        answer.keyHex = Testing::ToHex(session.GetKey(), GetSessionIDResponseMessage::KeySize);
    }
    std::wstring text;
    TestHost::ReadError(record, answer.code, text);
    return answer;
}

// The service's login as a session request asks for it; when it must wait for a login, this
// thread waits (a minute at most) to be told, with what it was told shared with the waiter.
uint32_t LoginAndWait(TollbeckService& service, uint64_t& id, uint8_t (&key)[ISessionLogin::KeySize])
{
    // State shared through a shared_ptr by this thread and the waiter's callback, so it stays
    // alive even when the callback runs after this function has given up on its wait.
    struct Told
    {
        Core::ManualResetEvent done{false};
        uint32_t status = 0;
        uint64_t id = 0;
        uint8_t key[ISessionLogin::KeySize] = {};
    };
    std::shared_ptr<Told> told = std::make_shared<Told>();
    // Login calls park only when it has to wait; the waiter it gets copies the outcome into told
    // and only then sets done, so the copied fields are complete when the wait ends.
    const uint32_t now = service.Login(id, key, [told] {
        return LoginWaiter([told](const LoginOutcome& outcome) {
            told->status = outcome.status;
            told->id = outcome.sessionId;
            memcpy(told->key, outcome.key, sizeof(told->key));
            told->done.Set();
        });
    });
    // Any status other than Waiting is returned as Login gave it, with id and key left as Login
    // set them.
    if (now != ISessionLogin::Waiting)
        return now;
    // A minute without an outcome returns Waiting, which fails any check for a real status.
    if (!told->done.WaitOne(60000))
        return ISessionLogin::Waiting;
    // Only status 1 carries a session: then the told id and key overwrite the caller's, while any
    // other status leaves them as they were.
    if (told->status == 1) {
        id = told->id;
        memcpy(key, told->key, sizeof(key));
    }
    return told->status;
}

// A park for a request that must not wait: it fails the test when it is called.
const ISessionLogin::Park MustNotPark = [] {
    // A waiter is still returned after the failure is recorded, so Login gets a usable value and
    // the test goes on.
    ADD_FAILURE() << "the request was parked";
    return LoginWaiter([](const LoginOutcome&) {});
};

::testing::AssertionResult ConnectAndRegister(Connection& connection, const std::wstring& pipe)
{
    // Connects with a 10 s limit, then registers as the client "Notifier"; an answer of any type
    // other than RegisterClientResponse fails, with the type it had.
    if (!connection.Connect(pipe, 10000))
        return ::testing::AssertionFailure() << "Connect: " << connection.LastError();
    std::vector<uint8_t> answer;
    if (connection.Exchange(TestHost::RegisterRecord("Notifier"), answer) != Result::Answer)
        return ::testing::AssertionFailure() << "registering gave no answer";
    if (TestHost::TypeOf(answer) != MessageType::RegisterClientResponse)
        return ::testing::AssertionFailure()
               << "registering was answered with type " << TestHost::TypeOf(answer);
    return ::testing::AssertionSuccess();
}

// A plain configuration whose "Login" server is url.
std::string LoginConfiguration(const std::string& url)
{
    // url goes into the markup as it is, so any ampersand in it must already be written as &amp;,
    // as the machine tests do.
    return "<Configuration><ServerGroups><Group id=\"Main\"><Server id=\"Login\">" + url +
           "</Server></Group></ServerGroups></Configuration>";
}

// A service object in this process over scratch places: a data folder whose parents do not
// exist yet, its own pipe, a settings key pointing at the stand-in, no trace folder.
class TollbeckServiceTest : public ::testing::Test
{
protected:
    // The scratch folder and the scratch registry key are named after the running test, and the
    // pipe name comes from PipeNameForTest.
    TollbeckServiceTest() : folder(TestName()), settingsKey(TestName()), pipe(TestHost::PipeNameForTest()) {}

    static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    void SetUp() override
    {
        ASSERT_TRUE(WebServiceStandIn::Find(port, why)) << why;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        ASSERT_TRUE(
            settingsKey.Put("DefaultsServer", REG_SZ, host.c_str(), static_cast<DWORD>(host.size() + 1)));
    }

    TollbeckService::Places
    Places(const std::wstring& componentFolder = CredentialLibrary::ProgramFolder()) const
    {
        // The data folder is three levels inside the scratch folder and none of them exists yet,
        // so Start's making of parent folders is exercised; the settings key is the scratch key
        // under HKEY_CURRENT_USER.
        TollbeckService::Places places;
        places.dataFolder = DataFolder().c_str();
        // pipeName points into this fixture's pipe member, so these Places must not outlive the
        // fixture.
        places.pipeName = pipe.c_str();
        // By default the program's own folder, where the credential library is loaded from; a test
        // passes another folder to leave the component out.
        places.componentFolder = componentFolder;
        places.settings = SettingsKey(HKEY_CURRENT_USER, settingsKey.SubKeyPath().c_str());
        places.traceFolder = folder.Child("log").c_str();
        return places;
    }

    std::string DataFolder() const { return folder.Child("ProgramData\\Vantrel\\Quenfold"); }
    // The tests rely on this being the path where Start stores the configuration inside the data
    // folder.
    std::string ConfigurationFile() const { return DataFolder() + "\\Vantrel.Config"; }

    // Before the start: a configuration whose "Login" server is the silent server.
    ::testing::AssertionResult LoginAt(const Testing::SilentHttpServer& silent)
    {
        // Port 0 means the silent server could not listen.
        if (silent.Port() == 0)
            return ::testing::AssertionFailure() << "the silent server does not listen";
        // Makes the data folder with its parents and writes a plain configuration, so Start loads
        // that file and Login goes to the silent server.
        const int made = SHCreateDirectoryExA(nullptr, DataFolder().c_str(), nullptr);
        if (made != ERROR_SUCCESS)
            return ::testing::AssertionFailure() << "SHCreateDirectoryExA " << made;
        Testing::WriteFileBytes(
            ConfigurationFile(),
            LoginConfiguration("http://127.0.0.1:" + std::to_string(silent.Port()) + "/login"));
        return ::testing::AssertionSuccess();
    }

    Testing::ScratchFolder folder;
    Testing::ScratchRegistryKey settingsKey;
    std::wstring pipe;
    int port = 0;
    std::string why;
};

TEST_F(TollbeckServiceTest, StartMakesTheFolderStoresTheDefaultsAndServesTheSession)
{
    TollbeckService service(Places());
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(Exists(DataFolder()));
    ExpectStoredDefaults(ConfigurationFile(), port);

    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, pipe));
    const SessionAnswer first = AskForSession(connection);
    EXPECT_EQ(MessageType::GetSessionIDResponse, first.type);
    EXPECT_EQ(StandInSessionId, first.id);
    uint64_t id = 0;
    uint8_t key[ISessionLogin::KeySize] = {};
    // MustNotPark fails the test if this Login has to wait.
    EXPECT_EQ(1u, service.Login(id, key, MustNotPark));
    EXPECT_EQ(first.id, id);
    EXPECT_EQ(first.keyHex, Testing::ToHex(key, sizeof(key)));
    EXPECT_TRUE(service.Stop());
}

// Its pipe's name taken before the start, by an instance or by the mutex: the service does not
// run beside it (Start is false) and its error log names the pipe and why.
TEST_F(TollbeckServiceTest, StartWithThePipeNameTakenFailsAndSaysWhyInTheErrorLog)
{
    // The test makes the trace folder itself, so that each start's error log has a folder to write
    // Service.log in.
    ASSERT_TRUE(CreateDirectoryA(folder.Child("log").c_str(), nullptr))
        << "CreateDirectoryA " << GetLastError();
    const std::string trace = folder.Child("log") + "\\Service.log";
    // Each row takes the pipe's name in its own way; the trace is deleted first so that each row
    // reads only its own start's entries.
    for (const Testing::TakenName& row : Testing::TakenNames()) {
        SCOPED_TRACE(row.label);
        DeleteFileA(trace.c_str());
        // The squatter holds the name only for this row; the service made after it must fail its
        // Start.
        Testing::PipeNameSquatter squatter(pipe, row.hold);
        ASSERT_TRUE(squatter.Holding()) << "squatting: " << squatter.LastError();
        TollbeckService service(Places());
        EXPECT_FALSE(service.Start());
        const std::string name(pipe.begin(), pipe.end());
        const std::string traced = Testing::ReadFileBytes(trace);
        // The entry must name the pipe, give the row's reason and end with the line saying the
        // service does not start.
        EXPECT_NE(std::string::npos, traced.find("Another server is listening on " + name + ": ")) << traced;
        EXPECT_NE(std::string::npos, traced.find(row.reason)) << traced;
        EXPECT_NE(std::string::npos, traced.find("The service does not start.\r\n")) << traced;
        EXPECT_TRUE(service.Stop());
    }
}

TEST_F(TollbeckServiceTest, NoLoginServerGivesElevenAndNoRequest)
{
    const std::string tag = WebServiceStandIn::Tag(TestName());
    // The folder chain is made by hand, and the configuration's only server is "Other".
    // ReadUrl("Login") therefore fails, and Login answers 11 before any web request.
    ASSERT_TRUE(CreateDirectoryA(folder.Child("ProgramData").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(folder.Child("ProgramData\\Vantrel").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(DataFolder().c_str(), nullptr));
    Testing::WriteFileBytes(ConfigurationFile(),
                            "<Configuration><ServerGroups><Group id=\"Main\"><Server id=\"Other\">" +
                                WebServiceStandIn::Url(port, "/login?tag=" + tag) +
                                "</Server></Group></ServerGroups></Configuration>");
    TollbeckService service(Places());
    ASSERT_TRUE(service.Start());
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, pipe));
    const SessionAnswer answer = AskForSession(connection);
    EXPECT_EQ(MessageType::ErrorResponse, answer.type);
    EXPECT_EQ(11u, answer.code);
    std::vector<WebServiceStandIn::Request> requests;
    ASSERT_TRUE(WebServiceStandIn::Requests(port, tag, requests, why)) << why;
    EXPECT_TRUE(requests.empty());
}

TEST_F(TollbeckServiceTest, NoCredentialComponentGivesTen)
{
    // The scratch folder's root holds no credential library, so loading it gives null; the login's
    // status, immediate or told, must then be 10.
    const std::wstring empty(folder.Path().begin(), folder.Path().end());
    TollbeckService service(Places(empty));
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(nullptr, service.GetCredentialComponent());
    uint64_t id = 0;
    uint8_t key[ISessionLogin::KeySize] = {};
    EXPECT_EQ(10u, LoginAndWait(service, id, key));
}

TEST_F(TollbeckServiceTest, StopEndsEveryConnectionBeforeItReturnsAndCanBeRepeated)
{
    TollbeckService service(Places());
    ASSERT_TRUE(service.Start());
    // The component must be loaded here, or the later check that its library is unloaded would
    // prove nothing.
    ASSERT_NE(nullptr, service.GetCredentialComponent());
    const std::wstring dll = CredentialLibrary::ProgramFolder() + L"\\" + CredentialLibrary::FileName;
    // Three registered connections, all of which must be closed by the time Stop returns.
    Connection connections[3];
    for (Connection& connection : connections)
        ASSERT_TRUE(ConnectAndRegister(connection, pipe));

    EXPECT_TRUE(service.Stop());
    // Every connection is gone already: the server end was closed before Stop returned, so
    // a read that does not wait at all finds it closed.
    for (Connection& connection : connections) {
        std::vector<uint8_t> answer;
        EXPECT_EQ(Result::Closed, connection.ReadMessage(0, answer));
    }
    // Each member went once: the DLL is unloaded, the log is gone, nothing answers.
    EXPECT_EQ(nullptr, GetModuleHandleW(dll.c_str()));
    EXPECT_EQ(nullptr, service.GetServiceLog());
    // A second Stop on an already stopped object must still answer true.
    EXPECT_TRUE(service.Stop());
    uint64_t id = 0;
    uint8_t key[ISessionLogin::KeySize] = {};
    // After Stop the configuration and the session are null, so Login answers 11 without calling
    // park.
    EXPECT_EQ(11u, service.Login(id, key, MustNotPark));
    Connection late;
    // Nothing serves the pipe after Stop, so a connect with a 200 ms limit must fail.
    EXPECT_FALSE(late.Connect(pipe, 200));
    // The whole process heap must validate after all the members were deleted and Stop ran twice.
    EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
}

// Asks for a session on its own thread, so that the test can stop the service meanwhile.
class SessionRequestThread
{
public:
    // The thread starts in the constructor and runs one exchange with a 60000 ms limit. thread is
    // declared last, so result, code and text are set up before the lambda can write them.
    explicit SessionRequestThread(Connection& connection)
        : thread([this, &connection] {
              std::vector<uint8_t> record;
              result = connection.Exchange(TestHost::RecordOf(GetSessionIDRequestMessage()), record, 60000);
              if (result == Result::Answer)
                  TestHost::ReadError(record, code, text);
          })
    {
    }
    // Joins when neither check did, so the thread never outlives this object or the connection it
    // uses.
    ~SessionRequestThread()
    {
        if (thread.joinable())
            thread.join();
    }
    SessionRequestThread(const SessionRequestThread&) = delete;
    SessionRequestThread& operator=(const SessionRequestThread&) = delete;

    // Waits for the answer (at most the exchange's own minute); an answer, if any, is an error.
    ::testing::AssertionResult EndsWithoutSession()
    {
        thread.join();
        // A closed pipe or any nonzero error code counts as ending without a session; an answer
        // with code 0 does not.
        if (result == Result::Closed || (result == Result::Answer && code != 0))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "exchange result " << static_cast<int>(result) << ", code " << code;
    }
    // Waits for the answer; it is the error `expected` with an empty text.
    ::testing::AssertionResult AnsweredWith(uint32_t expected)
    {
        // Each check joins the thread, and joining a thread that is no longer joinable throws, so
        // only one check may be called on an object, and only once.
        thread.join();
        if (result == Result::Answer && code == expected && text.empty())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "exchange result " << static_cast<int>(result) << ", code " << code;
    }

private:
    Result result = Result::Closed;
    uint32_t code = 0;
    std::wstring text;
    std::thread thread;
};

TEST_F(TollbeckServiceTest, StopDuringALoginToASilentServerEndsWithinSeconds)
{
    Testing::SilentHttpServer silent;
    ASSERT_TRUE(LoginAt(silent));
    TollbeckService service(Places());
    ASSERT_TRUE(service.Start());
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, pipe));
    SessionRequestThread asking(connection);
    // The login's first exchange is on its way and will never be answered.
    ASSERT_TRUE(silent.AcceptOne(20000));
    // Only Stop is timed. It must end within 10 s although the login's request is never answered,
    // and the request thread must then find its pipe closed or an error code.
    const DWORD start = GetTickCount();
    EXPECT_TRUE(service.Stop());
    const DWORD spent = GetTickCount() - start;
    printf("Stop during a login to a silent server took %lu ms\n", static_cast<unsigned long>(spent));
    EXPECT_LT(spent, 10000u);
    EXPECT_TRUE(asking.EndsWithoutSession());
}

// 300 session requests on a login to a server that never answers hold no pool thread: a new
// connection registers and writes a log entry at once, and the server sees one login. The stop
// ends within seconds; a client reading meanwhile gets the stopping answer, 24, and one that
// only reads after the stop finds that answer or its pipe closed.
TEST_F(TollbeckServiceTest, ThreeHundredRequestsOnASilentLoginAreOneLoginAndTheStopAnswersThem)
{
    // 300 connections each send a session request. The first 16 wait for the answer on their own
    // threads; the other 284 only send, and read after the stop.
    const int Asking = 300;
    const int Reading = 16;
    // The late client's one log entry must be the only event-log entry recorded while the test
    // runs.
    RecordedEventLog events;
    // A module name unique to this process, set up as a scratch event source, is the name the late
    // client registers and logs under.
    const std::string module = "Late-" + std::to_string(GetCurrentProcessId());
    Testing::ScratchEventSource scratch("Vantrel", module);
    ASSERT_TRUE(scratch.HasTurn());
    Testing::SilentHttpServer silent;
    ASSERT_TRUE(LoginAt(silent));
    TollbeckService service(Places());
    ASSERT_TRUE(service.Start());
    std::vector<Connection> connections(Asking);
    for (Connection& connection : connections)
        ASSERT_TRUE(ConnectAndRegister(connection, pipe));
    std::vector<std::unique_ptr<SessionRequestThread>> readers;
    for (int i = 0; i < Asking; ++i) {
        // These connections send and do not read, so their requests stay with the service while
        // this thread goes on to the next one.
        if (i < Reading)
            readers.emplace_back(new SessionRequestThread(connections[i]));
        else
            ASSERT_TRUE(connections[i].SendRecord(TestHost::RecordOf(GetSessionIDRequestMessage())));
    }
    // The login's first exchange is on its way and will never be answered.
    ASSERT_TRUE(silent.AcceptOne(20000));

    Connection late;
    // The connect, the registration and the log write are timed only for printing; the checks are
    // that each of them is answered.
    const ULONGLONG begun = GetTickCount64();
    ASSERT_TRUE(late.Connect(pipe, 10000)) << late.LastError();
    std::vector<uint8_t> answer;
    ASSERT_EQ(Result::Answer, late.Exchange(TestHost::RegisterRecord(module.c_str()), answer));
    EXPECT_EQ(MessageType::RegisterClientResponse, TestHost::TypeOf(answer));
    const ULONGLONG registered = GetTickCount64();
    ASSERT_EQ(Result::Answer,
              late.Exchange(TestHost::WriteLogRecord(4, 0xC0020100, L"late", 0xFFFFFFFF), answer));
    EXPECT_EQ(MessageType::SuccessResponse, TestHost::TypeOf(answer));
    const ULONGLONG logged = GetTickCount64();
    EXPECT_EQ(1u, events.Entries().size());
    // A second connection at the silent server within 1 s would show that the waiting requests had
    // started another login.
    const bool secondLogin = silent.AcceptOne(1000);
    EXPECT_FALSE(secondLogin);

    const ULONGLONG stopping = GetTickCount64();
    EXPECT_TRUE(service.Stop());
    const ULONGLONG stopped = GetTickCount64();
    // Each of the 16 reading threads must get error 24 with an empty text.
    for (std::unique_ptr<SessionRequestThread>& reader : readers)
        EXPECT_TRUE(reader->AnsweredWith(24));
    int answered = 0;
    int closed = 0;
    // The 284 that only sent now read one record each, with a 10 s limit. Each must find either
    // the 24 answer or a closed pipe, and the two counts must add up to 284.
    for (int i = Reading; i < Asking; ++i) {
        const Result result = connections[i].ReadRecord(10000, answer);
        uint32_t code = 0;
        // text starts as "unset", so it is empty only when ReadError wrote an empty text.
        std::wstring text = L"unset";
        if (result == Result::Answer && TestHost::ReadError(answer, code, text) && code == 24 && text.empty())
            ++answered;
        else if (result == Result::Closed)
            ++closed;
        else
            ADD_FAILURE() << "result " << static_cast<int>(result) << ", code " << code;
    }
    printf("%d session requests on a silent login: %d login(s) at the server; a registration took %llu ms, "
           "a log entry %llu ms; the stop %llu ms; the %d reading got 24; of the others %d found 24, %d "
           "their pipes closed\n",
           Asking, secondLogin ? 2 : 1, registered - begun, logged - registered, stopped - stopping, Reading,
           answered, closed);
    EXPECT_LT(stopped - stopping, 10000u);
    EXPECT_EQ(Asking - Reading, answered + closed);
}

TEST_F(TollbeckServiceTest, TheHostsStopEndsAStartWaitingForTheDefaultsAndNoPipeIsServed)
{
    const std::string host = "127.0.0.1:" + std::to_string(port) + "/sleep?ms=40000&then=";
    ASSERT_TRUE(settingsKey.Put("DefaultsServer", REG_SZ, host.c_str(), static_cast<DWORD>(host.size() + 1)));
    // A waitable timer stands for the host's stop event: signalled 1 s into the download.
    Core::Win32::ScopedHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(timer.IsValid());
    LARGE_INTEGER due;
    // -10000000 in 100 ns units is a relative 1 s. The timer is manual-reset, so once due it stays
    // signalled, as a stop event would.
    due.QuadPart = -10000000LL;
    ASSERT_TRUE(SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE));
    TollbeckService service(Places());
    // Called before Start, so Start uses the timer, not its own stopping event, to cancel the
    // download.
    service.WatchStop(timer.Get());
    const DWORD start = GetTickCount();
    EXPECT_TRUE(service.Start());
    const DWORD spent = GetTickCount() - start;
    printf("Start ended %lu ms after it began, the stop 1 s in\n", static_cast<unsigned long>(spent));
    // Start must return true well before the 40 s answer. It returns before the listener starts,
    // so no configuration is saved and the pipe cannot be connected to.
    EXPECT_LT(spent, 10000u);
    EXPECT_FALSE(Exists(ConfigurationFile()));
    Connection connection;
    EXPECT_FALSE(connection.Connect(pipe, 500));
    EXPECT_TRUE(service.Stop());
}

// The coordinator program under the service manager, in a fresh copy of the prefix: the
// suite's name runs it only there (coordinator_machine), with the real folders, registry and
// pipe name.
const wchar_t ServiceName[] = L"VantrelMailSvc";
// The real machine's paths. Inside TollbeckServiceTest, the member function DataFolder hides this
// constant.
const char DataFolder[] = "C:\\ProgramData\\Vantrel\\Quenfold";
const char ConfigurationPath[] = "C:\\ProgramData\\Vantrel\\Quenfold\\Vantrel.Config";

std::string Program()
{
    // The service program is looked for in the program folder the credential library reports.
    return Narrow(CredentialLibrary::ProgramFolder()) + "\\VantrelMailService.exe";
}

// Runs the program with the switch; answers what it printed.
std::string Switch(const char* text)
{
    std::string output;
    // Each switch must exit with 0; what it printed is returned for the caller to compare.
    EXPECT_EQ(0, Testing::ChildProcess::Run(Program(), text, output)) << text << ": " << output;
    return output;
}

Core::Win32::ScopedServiceHandle OpenCoordinator(DWORD access = SERVICE_QUERY_STATUS | SERVICE_STOP | DELETE)
{
    // Null when either the service manager or the service cannot be opened; the default access is
    // what TearDown needs to stop and delete.
    Core::Win32::ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return Core::Win32::ScopedServiceHandle();
    return Core::Win32::ScopedServiceHandle(OpenServiceW(manager.Get(), ServiceName, access));
}

class TollbeckServiceMachineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WebServiceStandIn::Find(port, why)) << why;
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Quenfold", 0,
                                                 nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "DefaultsServer", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(host.c_str()),
                                                static_cast<DWORD>(host.size() + 1)));
        RegCloseKey(key);
        Testing::ScratchFolder::RemoveTree("C:\\ProgramData\\Vantrel");
    }

    // Whatever a test left: the service stopped and removed.
    void TearDown() override
    {
        Core::Win32::ScopedServiceHandle service = OpenCoordinator();
        if (service) {
            SERVICE_STATUS status = {};
            // A stop the service manager refuses, as for a service not running, skips the wait;
            // the deletion is tried either way.
            if (ControlService(service.Get(), SERVICE_CONTROL_STOP, &status))
                Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status);
            DeleteService(service.Get());
        }
    }

    void InstallAndStart()
    {
        // The exact lines the program prints for its switches. After /start the state is polled
        // until RUNNING.
        EXPECT_EQ("Service successfully installed.\n", Switch("/install"));
        EXPECT_EQ("Service successfully started.\n", Switch("/start"));
        Core::Win32::ScopedServiceHandle service = OpenCoordinator();
        ASSERT_TRUE(service) << "OpenServiceW " << GetLastError();
        SERVICE_STATUS status = {};
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));
    }

    void StopAndUninstall()
    {
        EXPECT_EQ("Service successfully stopped.\n", Switch("/stop"));
        Core::Win32::ScopedServiceHandle service = OpenCoordinator();
        ASSERT_TRUE(service) << "OpenServiceW " << GetLastError();
        SERVICE_STATUS status = {};
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
        // Every stop must end with exit code 0.
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        // This handle is closed before /uninstall, so that no handle from this process keeps the
        // deletion pending.
        service.Reset();
        EXPECT_EQ("Service successfully deleted.\n", Switch("/uninstall"));
    }

    // Installs the coordinator and starts it with "/start"; answers the milliseconds until
    // it showed RUNNING, printing the largest checkpoint its START_PENDING showed meanwhile.
    DWORD InstallAndTimeStart()
    {
        EXPECT_EQ("Service successfully installed.\n", Switch("/install"));
        // The clock starts before /start runs, so the figure includes the switch's own run.
        const DWORD start = GetTickCount();
        EXPECT_EQ("Service successfully started.\n", Switch("/start"));
        Core::Win32::ScopedServiceHandle service = OpenCoordinator();
        EXPECT_TRUE(service) << "OpenServiceW " << GetLastError();
        if (!service)
            return 0;
        // never is never set, so each WaitOne(250) is a 250 ms pause.
        Core::ManualResetEvent never(false);
        DWORD checkPoint = 0;
        SERVICE_STATUS status = {};
        // Bounded: the start takes its download's 20 s and a little more.
        while (GetTickCount() - start < 60000 && QueryServiceStatus(service.Get(), &status) &&
               status.dwCurrentState == SERVICE_START_PENDING) {
            EXPECT_NE(0u, status.dwWaitHint);
            if (status.dwCheckPoint > checkPoint)
                checkPoint = status.dwCheckPoint;
            never.WaitOne(250);
        }
        const DWORD spent = GetTickCount() - start;
        // A loop left by time or by a failed query shows here as a state other than RUNNING.
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), status.dwCurrentState);
        printf("RUNNING %lu ms after /start; START_PENDING reached checkpoint %lu\n",
               static_cast<unsigned long>(spent), static_cast<unsigned long>(checkPoint));
        return spent;
    }

    void SetDefaultsServer(const std::string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Vantrel\\Quenfold", 0,
                                                 nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
        // The size counts the terminating NUL, as SetUp's does.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "DefaultsServer", 0, REG_SZ,
                                                reinterpret_cast<const BYTE*>(value.c_str()),
                                                static_cast<DWORD>(value.size() + 1)));
        RegCloseKey(key);
    }

    size_t LoginRequests()
    {
        std::vector<WebServiceStandIn::Request> requests;
        EXPECT_TRUE(WebServiceStandIn::RequestsTo(port, "/login", requests, why)) << why;
        return requests.size();
    }

    int port = 0;
    std::string why;
};

TEST_F(TollbeckServiceMachineTest, FreshPrefixStoresTheDefaultsAndTwoClientsShareOneLogin)
{
    // SetUp removed this tree, so a leftover means that removal failed.
    ASSERT_FALSE(Exists("C:\\ProgramData\\Vantrel"));
    const size_t loginsBefore = LoginRequests();
    InstallAndStart();
    EXPECT_TRUE(Exists(DataFolder));
    ExpectStoredDefaults(ConfigurationPath, port);

    Connection first;
    ASSERT_TRUE(ConnectAndRegister(first, PipeNames::Coordinator));
    const SessionAnswer one = AskForSession(first);
    EXPECT_EQ(MessageType::GetSessionIDResponse, one.type);
    EXPECT_EQ(StandInSessionId, one.id);
    Connection second;
    ASSERT_TRUE(ConnectAndRegister(second, PipeNames::Coordinator));
    const SessionAnswer two = AskForSession(second);
    EXPECT_EQ(one.id, two.id);
    // One login: each login draws its own eight random bytes into the key, so a second one
    // would hand out another key. The stand-in's log is shared with tests running beside this
    // one, so it shows only that the login went to the stand-in.
    EXPECT_EQ(one.keyHex, two.keyHex);
    EXPECT_GE(LoginRequests(), loginsBefore + 2);

    StopAndUninstall();
    std::vector<uint8_t> answer;
    // After the stop, the first client's pipe must read as closed within 1 s.
    EXPECT_EQ(Result::Closed, first.ReadMessage(1000, answer));
}

TEST_F(TollbeckServiceMachineTest, FailedLoginIsAnsweredWithItsCodeAndTheNextRequestLogsIn)
{
    const std::string tag = WebServiceStandIn::Tag("CoordinatorMachine503");
    ASSERT_EQ(0, SHCreateDirectoryExA(nullptr, DataFolder, nullptr));
    const std::string plain =
        "<Configuration><ServerGroups><Group id=\"Main\"><Server id=\"Login\">" +
        WebServiceStandIn::Url(port, "/login?tag=" + tag + "&amp;ex1=503&amp;times=1&amp;id=321") +
        "</Server></Group></ServerGroups></Configuration>";
    Testing::WriteFileBytes(ConfigurationPath, plain);
    InstallAndStart();

    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, PipeNames::Coordinator));
    const SessionAnswer refused = AskForSession(connection);
    EXPECT_EQ(MessageType::ErrorResponse, refused.type);
    // The failed login is answered with 24. The next request on the same connection must start a
    // new login and get the session id 321.
    EXPECT_EQ(24u, refused.code);
    const SessionAnswer held = AskForSession(connection);
    EXPECT_EQ(MessageType::GetSessionIDResponse, held.type);
    EXPECT_EQ(321u, held.id);
    std::vector<WebServiceStandIn::Request> requests;
    ASSERT_TRUE(WebServiceStandIn::Requests(port, "tag=" + tag, requests, why)) << why;
    EXPECT_EQ(3u, requests.size());
    StopAndUninstall();
    // A plain file that loads stays as it was.
    EXPECT_EQ(plain, Testing::ReadFileBytes(ConfigurationPath));
}

TEST_F(TollbeckServiceMachineTest, SlowOrHugeDefaultsEndInRunningWithTheFailedDownloadLogged)
{
    // Two downloads that fail, one too slow and one too large. Each start must still reach
    // RUNNING, log the failed download as the trace's first line, and save no file.
    struct Row
    {
        const char* label;
        std::string path;  // of the stand-in, in front of the defaults path
    } rows[] = {
        {"defaults answered in 45 s", "/sleep?ms=45000&then="},
        {"a 50 MB answer", "/bytes?count=52428800&chunk=65536&then="},
    };
    ASSERT_TRUE(CreateDirectoryA("C:\\log", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Deleted for each row, so that the trace's first line belongs to this row's start.
        DeleteFileA("C:\\log\\Service.log");
        const std::string server = "127.0.0.1:" + std::to_string(port) + row.path;
        SetDefaultsServer(server);
        printf("%s: ", row.label);
        InstallAndTimeStart();
        const std::string trace = Testing::ReadFileBytes("C:\\log\\Service.log");
        const std::string failed = "Failed to download 'http://" + server + "/defaults/config.xml'.\r\n";
        EXPECT_EQ(0u, trace.find(failed)) << trace;
        printf("%s: logged %s\n", row.label, trace.c_str());
        EXPECT_FALSE(Exists(ConfigurationPath));
        StopAndUninstall();
    }
}

TEST_F(TollbeckServiceMachineTest, StopDuringALoginToASilentServerEndsWithinSeconds)
{
    Testing::SilentHttpServer silent;
    ASSERT_NE(0, silent.Port());
    ASSERT_EQ(0, SHCreateDirectoryExA(nullptr, DataFolder, nullptr));
    Testing::WriteFileBytes(ConfigurationPath, LoginConfiguration("http://127.0.0.1:" +
                                                                  std::to_string(silent.Port()) + "/login"));
    InstallAndStart();
    Connection connection;
    ASSERT_TRUE(ConnectAndRegister(connection, PipeNames::Coordinator));
    SessionRequestThread asking(connection);
    ASSERT_TRUE(silent.AcceptOne(20000));

    const DWORD start = GetTickCount();
    EXPECT_EQ("Service successfully stopped.\n", Switch("/stop"));
    // The time until /stop answers and the time until STOPPED are measured apart; only the second
    // one is bounded.
    const DWORD answered = GetTickCount() - start;
    Core::Win32::ScopedServiceHandle service = OpenCoordinator();
    ASSERT_TRUE(service) << "OpenServiceW " << GetLastError();
    SERVICE_STATUS status = {};
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    const DWORD stopped = GetTickCount() - start;
    printf("/stop answered after %lu ms; STOPPED after %lu ms\n", static_cast<unsigned long>(answered),
           static_cast<unsigned long>(stopped));
    EXPECT_LT(stopped, 10000u);
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    EXPECT_TRUE(asking.EndsWithoutSession());
    service.Reset();
    EXPECT_EQ("Service successfully deleted.\n", Switch("/uninstall"));
}

TEST_F(TollbeckServiceMachineTest, DamagedConfigurationIsKeptAndReplacedByTheDefaults)
{
    // An empty file, a file with the wrong root element, and a truncated one.
    const std::string damaged[] = {"", "<Settings><ServerGroups/></Settings>",
                                   "<Configuration><ServerGroups preferred=\"Main\"><Group id=\"Ma"};
    ASSERT_EQ(0, SHCreateDirectoryExA(nullptr, DataFolder, nullptr));
    const std::string backup = std::string(ConfigurationPath) + ".bak";
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes);
        Testing::WriteFileBytes(ConfigurationPath, bytes);
        InstallAndStart();
        ExpectStoredDefaults(ConfigurationPath, port);
        StopAndUninstall();
        // The first damaged file keeps the backup's plain name for good.
        EXPECT_EQ(damaged[0], Testing::ReadFileBytes(backup));
    }
    size_t later = 0;
    WIN32_FIND_DATAA found;
    // The test expects two backups under further names matching this pattern, one for each damaged
    // start after the first.
    HANDLE search = FindFirstFileA((std::string(ConfigurationPath) + ".*.bak").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do
            ++later;
        while (FindNextFileA(search, &found));
        FindClose(search);
    }
    EXPECT_EQ(2u, later);
}

// A folder where the configuration file should be can be neither kept nor replaced: each
// start says so in one error entry naming it and the system's text, and the service runs on
// the downloaded defaults.
TEST_F(TollbeckServiceMachineTest, AFolderWhereTheConfigurationShouldBeIsAnErrorAtEveryStart)
{
    // The event log is read from the file this variable names; without it the test stops.
    const char* eventLog = getenv("VANTREL_EVENTLOG_LINES");
    ASSERT_NE(nullptr, eventLog) << "no event-log lines: run through scripts/in-copied-prefix.sh";
    // Makes a folder at the configuration file's own path, and puts a file in it so the folder is
    // not empty.
    ASSERT_EQ(0, SHCreateDirectoryExA(nullptr, ConfigurationPath, nullptr));
    const std::string held = std::string(ConfigurationPath) + "\\held";
    Testing::WriteFileBytes(held, "held");
    // What copying the folder gives, as the service's backup copies it.
    ASSERT_FALSE(CopyFileA(ConfigurationPath, (std::string(DataFolder) + "\\probe.bak").c_str(), TRUE));
    const DWORD copyError = GetLastError();
    const std::string notKept =
        "Cannot keep a backup of the damaged configuration '" + std::string(ConfigurationPath) + "'.\r\n" +
        Testing::SystemMessageLine(copyError) + " (" + std::to_string(copyError) + ")";
    const std::string named = "'" + std::string(ConfigurationPath) + "'";
    // Two starts, with counts that add up: after start n, the backup entry and the error entries
    // naming the path must each appear n times.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        InstallAndStart();
        Connection connection;
        ASSERT_TRUE(ConnectAndRegister(connection, PipeNames::Coordinator));
        const SessionAnswer answer = AskForSession(connection);
        EXPECT_EQ(MessageType::GetSessionIDResponse, answer.type);
        EXPECT_EQ(StandInSessionId, answer.id);
        StopAndUninstall();

        Testing::EventLogLines lines;
        ASSERT_TRUE(lines.Read(eventLog)) << eventLog;
        EXPECT_EQ(start, lines.Count(std::wstring(notKept.begin(), notKept.end())));
        EXPECT_EQ(start, lines.CountErrorsHolding(std::wstring(named.begin(), named.end())));
    }
    // The folder and its file must come through both starts unchanged.
    EXPECT_EQ("held", Testing::ReadFileBytes(held));
}

// The installed coordinator with start rights, for tests that start it many times.
const DWORD StartRights = SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP;

// The service's process, opened to read its memory; null when it has none.
Core::Win32::ScopedHandle OpenServiceProcess(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    // Gives null when the query fails or when the service has no process yet, shown as process id
    // 0.
    if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                              sizeof(status), &needed) ||
        status.dwProcessId == 0)
        return Core::Win32::ScopedHandle();
    return Core::Win32::ScopedHandle(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, status.dwProcessId));
}

// Starts the installed coordinator and samples its committed private memory every 50 ms while
// it starts (at most 60 s: the download's 20 s and a little more) and for settle ms after it
// left START_PENDING: the largest figure of each span.
struct SampledStart
{
    // took, starting and after are all left at 0 when StartServiceW fails.
    DWORD took = 0;  // ms from StartServiceW until it left START_PENDING
    DWORD state = 0;
    // The largest committed private bytes while START_PENDING; a poll before the process could be
    // opened counts as 0.
    size_t starting = 0;
    // The largest figure in the settle span after the service left START_PENDING.
    size_t after = 0;
};
SampledStart StartAndSample(SC_HANDLE service, DWORD settle)
{
    SampledStart sample;
    if (!StartServiceW(service, 0, nullptr)) {
        ADD_FAILURE() << "StartServiceW " << GetLastError();
        return sample;
    }
    Core::Win32::ScopedHandle process;
    Core::ManualResetEvent never(false);
    SERVICE_STATUS status = {};
    const DWORD start = GetTickCount();
    DWORD left = 0;
    // The loop ends after 60000 ms plus settle, or when a status query fails. The process is
    // opened on the first poll that can open it, since it may not exist yet at the start.
    while (GetTickCount() - start < 60000 + settle && QueryServiceStatus(service, &status)) {
        if (!process.IsValid())
            process = OpenServiceProcess(service);
        const size_t now = process.IsValid() ? Testing::CommittedPrivateBytes(process.Get()) : 0;
        if (status.dwCurrentState == SERVICE_START_PENDING) {
            sample.starting = std::max(sample.starting, now);
        } else {
            // The first status outside START_PENDING fixes took and state; sampling goes on until
            // settle ms have passed since then.
            if (left == 0) {
                left = GetTickCount();
                sample.took = left - start;
                sample.state = status.dwCurrentState;
            }
            sample.after = std::max(sample.after, now);
            if (GetTickCount() - left >= settle)
                break;
        }
        never.WaitOne(50);
    }
    // A service that never left START_PENDING reports the last state seen, with took left at 0.
    if (left == 0)
        sample.state = status.dwCurrentState;
    return sample;
}

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // Counts matches that do not overlap, because each search resumes after the last match:
    // CountOf("aaaa", "aa") is 2, not 3.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// An answer that never ends may cost no more memory than the bound it is read to: an endless
// body (plain or chunked) or header block is refused at its bound while the service starts,
// which reaches RUNNING; its committed memory stays within 64 MiB of an ordinary start's while
// it starts and for 3 s after (what WinINet might read on behind a closed request), and a stop
// then ends it within 10 s, exit code 0.
TEST_F(TollbeckServiceMachineTest, EndlessDefaultsAreDroppedAtTheBoundAndLogged)
{
    ASSERT_TRUE(CreateDirectoryA("C:\\log", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const size_t MiB = 1024 * 1024;

    // The baseline: the same program storing the ordinary defaults.
    InstallAndStart();
    Core::Win32::ScopedServiceHandle service = OpenCoordinator(StartRights);
    ASSERT_TRUE(service) << "OpenServiceW " << GetLastError();
    size_t baseline = 0;
    {
        Core::Win32::ScopedHandle process = OpenServiceProcess(service.Get());
        ASSERT_TRUE(process.IsValid()) << "OpenProcess " << GetLastError();
        baseline = Testing::CommittedPrivateBytes(process.Get());
    }
    ASSERT_NE(0u, baseline);
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    ASSERT_TRUE(DeleteFileA(ConfigurationPath));

    struct Row
    {
        const char* label;
        std::string path;  // of the stand-in, in front of the defaults path
        const char* why;
    };
    // The reasons name the two bounds: 1048576 bytes for a body, whether plain or chunked, and
    // 65536 bytes for the header block.
    const Row rows[] = {
        {"endless body",
         "/defaults/config.xml?variant=endless&then=", "The answer is longer than 1048576 bytes"},
        {"endless header block",
         "/hostile/endlessheaders?then=", "The answer's headers are longer than 65536 bytes"},
        {"endless chunked body", "/hostile/endlesschunked?then=", "The answer is longer than 1048576 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DeleteFileA("C:\\log\\Service.log");
        const std::string server = "127.0.0.1:" + std::to_string(port) + row.path;
        SetDefaultsServer(server);
        // Samples the start and 3000 ms after it left START_PENDING.
        const SampledStart sample = StartAndSample(service.Get(), 3000);
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), sample.state);
        // Refusing at the bound must come sooner than the download's own timeout would end it.
        EXPECT_LT(sample.took, static_cast<DWORD>(Configuration::DownloadTimeout));
        EXPECT_LT(sample.starting, baseline + 64 * MiB);
        EXPECT_LT(sample.after, baseline + 64 * MiB);
        const DWORD stop = GetTickCount();
        ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
        // The wait allows 20000 ms, but the stop must take less than 10000 ms to pass.
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status, 20000));
        const DWORD stopped = GetTickCount() - stop;
        EXPECT_LT(stopped, 10000u);
        EXPECT_EQ(0u, status.dwWin32ExitCode);
        printf(
            "%s: RUNNING after %lu ms; committed private %zu KiB at most while starting, %zu KiB in the 3 s "
            "after (baseline %zu KiB); STOPPED %lu ms after the stop\n",
            row.label, static_cast<unsigned long>(sample.took), sample.starting / 1024, sample.after / 1024,
            baseline / 1024, static_cast<unsigned long>(stopped));
        const std::string trace = Testing::ReadFileBytes("C:\\log\\Service.log");
        // The trace must begin with the failed download's line followed by the row's reason.
        EXPECT_EQ(0u, trace.find("Failed to download 'http://" + server + "/defaults/config.xml'.\r\n" +
                                 row.why + "\r\n"))
            << trace;
        EXPECT_FALSE(Exists(ConfigurationPath));
    }
    service.Reset();
    EXPECT_EQ("Service successfully deleted.\n", Switch("/uninstall"));
}

TEST_F(TollbeckServiceMachineTest, AStopDuringASlowDefaultsDownloadIsTakenAndEndsStopped)
{
    ASSERT_TRUE(CreateDirectoryA("C:\\log", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    DeleteFileA("C:\\log\\Service.log");
    // A defaults answer held for 45000 ms keeps the start pending while the stop comes.
    SetDefaultsServer("127.0.0.1:" + std::to_string(port) + "/sleep?ms=45000&then=");
    EXPECT_EQ("Service successfully installed.\n", Switch("/install"));
    Core::Win32::ScopedServiceHandle service = OpenCoordinator(StartRights);
    ASSERT_TRUE(service) << "OpenServiceW " << GetLastError();
    ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
    const DWORD begun = GetTickCount();
    // Three seconds into the download, the start still pending and taking a stop.
    SERVICE_STATUS status = {};
    Core::ManualResetEvent never(false);
    // Polls every 100 ms for at most 3 s; the start must still be pending then, and must accept a
    // stop.
    while (GetTickCount() - begun < 3000 && QueryServiceStatus(service.Get(), &status) &&
           status.dwCurrentState == SERVICE_START_PENDING)
        never.WaitOne(100);
    ASSERT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), status.dwCurrentState);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP),
              status.dwControlsAccepted & static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    const DWORD stop = GetTickCount();
    ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status, 20000));
    const DWORD stopped = GetTickCount() - stop;
    printf("stop %lu ms into the start: STOPPED %lu ms later, exit code %lu\n",
           static_cast<unsigned long>(stop - begun), static_cast<unsigned long>(stopped),
           static_cast<unsigned long>(status.dwWin32ExitCode));
    EXPECT_LT(stopped, 10000u);
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    // A start stopped during its download saves no configuration.
    EXPECT_FALSE(Exists(ConfigurationPath));
    service.Reset();
    EXPECT_EQ("Service successfully deleted.\n", Switch("/uninstall"));
}

TEST_F(TollbeckServiceMachineTest, StartsWithTheSaveBlockedKeepOneBackupAndWarnEachTime)
{
    const int Starts = 20;
    ASSERT_TRUE(CreateDirectoryA("C:\\log", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    DeleteFileA("C:\\log\\Service.log");
    ASSERT_EQ(0, SHCreateDirectoryExA(nullptr, DataFolder, nullptr));
    const std::string damaged = "<Configuration><ServerGroups preferred=\"Main\"><Group id=\"Ma";
    Testing::WriteFileBytes(ConfigurationPath, damaged);
    // A folder that holds a file stands where each save writes its new file.
    const std::string blocker = std::string(ConfigurationPath) + ".new";
    // Each save's new file would go at the .new path, which is now a non-empty folder, so every
    // save fails.
    ASSERT_TRUE(CreateDirectoryA(blocker.c_str(), nullptr));
    Testing::WriteFileBytes(blocker + "\\held", "held");

    EXPECT_EQ("Service successfully installed.\n", Switch("/install"));
    Core::Win32::ScopedServiceHandle service = OpenCoordinator(StartRights);
    ASSERT_TRUE(service) << "OpenServiceW " << GetLastError();
    const DWORD begun = GetTickCount();
    for (int start = 0; start < Starts; ++start) {
        SCOPED_TRACE(start);
        SERVICE_STATUS status = {};
        ASSERT_TRUE(StartServiceW(service.Get(), 0, nullptr)) << GetLastError();
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_RUNNING, status));
        ASSERT_TRUE(ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
        ASSERT_TRUE(Testing::WaitForServiceState(service.Get(), SERVICE_STOPPED, status));
    }
    printf("%d starts and stops in %lu ms\n", Starts, static_cast<unsigned long>(GetTickCount() - begun));
    // After 20 starts the damaged file is unchanged and has exactly one backup, under the plain
    // .bak name; no numbered backup exists.
    EXPECT_EQ(damaged, Testing::ReadFileBytes(ConfigurationPath));
    EXPECT_EQ(damaged, Testing::ReadFileBytes(std::string(ConfigurationPath) + ".bak"));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(ConfigurationPath) + ".*.bak").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search) << "a second backup: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    const std::string trace = Testing::ReadFileBytes("C:\\log\\Service.log");
    // One save warning for each start: 20 in the trace.
    EXPECT_EQ(static_cast<size_t>(Starts),
              CountOf(trace, "Cannot save the configuration '" + std::string(ConfigurationPath) + "'.\r\n"))
        << trace;
    service.Reset();
    EXPECT_EQ("Service successfully deleted.\n", Switch("/uninstall"));
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
