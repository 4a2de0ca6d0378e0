#include "antispam/Junkwatch.h"

#include "core/win32/Windows.h"

#include <sddl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/Client.h"
#include "core/DateTime.h"
#include "core/win32/LocalBlock.h"
#include "core/win32/RegistryKey.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "core/win32/ScopedHandle.h"
#include "outside/junksieve/Rfc822Classifier.h"
#include "testing/ClassifierMeeting.h"
#include "testing/CoordinatorDouble.h"
#include "testing/CoreStringText.h"
#include "testing/HexBytes.h"
#include "testing/ScratchMachineKey.h"
#include "testing/PipeNameSquatter.h"
#include "testing/ScriptedPipeServer.h"
#include "testing/Sha1.h"
#include "testing/StatisticsValue.h"
#include "testing/StdoutCapture.h"
#include "testing/TextPipeServer.h"
#include "testing/TimerState.h"
#include "testing/WatchedRuns.h"
#include "testing/WebServiceStandIn.h"

namespace {

using Testing::CoreStringText;
using Testing::ScratchMachineKey;
using Testing::Sha1;
using Testing::StatisticsValue;
using Tollbeck::Antispam::Junkwatch;

const std::string ProductKey = "SOFTWARE\\Vantrel\\Quenfold\\Antispam";
const std::string VersionsKey = "SOFTWARE\\Vantrel\\Quenfold\\Versions";
const std::string SettingsKey = "SOFTWARE\\Vantrel\\Quenfold";

std::string TestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "-" + info->name();
}

std::string UpperHex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

Junkwatch::Settings SettingsOf(const ScratchMachineKey& machine)
{
    Junkwatch::Settings settings;
    settings.machine = &machine.Root();
    return settings;
}

// Counts one message, then waits (bounded) until an upload it began is over: the upload runs
// on a thread of its own and holds the service's in-flight count (WaitQuiet) until it ends.
bool CountAndSettle(Junkwatch& service, Rfc822Classifier::ClassifierResult result)
{
    const bool counted = service.UpdateStatistics(result);
    return counted && service.WaitQuiet(30000);
}

bool PutStatistics(const ScratchMachineKey& machine, uint32_t total, uint32_t spam)
{
    const std::string value = StatisticsValue(total, spam);
    return machine.Put(ProductKey, "Statistics", REG_BINARY, value.data(), static_cast<DWORD>(value.size()));
}

// "Statistics" as stored: type and bytes; type 0 when missing.
std::string StoredStatistics(const ScratchMachineKey& machine, DWORD* type = nullptr)
{
    DWORD storedType = 0;
    std::string data;
    if (!machine.Get(ProductKey, "Statistics", storedType, data))
        storedType = 0;
    if (type != nullptr)
        *type = storedType;
    return data;
}

// Pipes of the test's own: "\\.\pipe\Vantrel <role> Test-<pid>-<test>".
std::wstring TestPipe(const char* role)
{
    const std::string name = std::string("\\\\.\\pipe\\Vantrel ") + role + " Test-" +
                             std::to_string(GetCurrentProcessId()) + "-" + TestName();
    return std::wstring(name.begin(), name.end());
}

// ERROR_SUCCESS when the pipe can be opened (and closes it again), else the error.
DWORD OpenError(const std::wstring& name)
{
    HANDLE pipe =
        CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return GetLastError();
    CloseHandle(pipe);
    return ERROR_SUCCESS;
}

std::vector<uint8_t> Enciphered(const Tollbeck::ITollbeckMessage& message)
{
    uint8_t* record = message.ToRecord();
    std::vector<uint8_t> plain(record, record + Tollbeck::GetRecordSize(record));
    Tollbeck::FreeRecord(record);
    return Testing::EncipherForPipe(plain, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
}

// A service on a scratch machine that registers with the coordinator at coordinatorPipe.
struct StartableService
{
    // cancelIdleTimer: the service's seam for the idle timer's cancel; null for the real one.
    explicit StartableService(const std::wstring& coordinatorPipe, DWORD idleTimeout = 0,
                              BOOL(WINAPI* cancelIdleTimer)(HANDLE) = nullptr)
        : machine(TestName()), pipeName(TestPipe("Quenfold")), coordinatorPipe(coordinatorPipe)
    {
        if (idleTimeout != 0) {
            EXPECT_TRUE(machine.PutDword(ProductKey, "IdleTimeout", idleTimeout));
        }
        Junkwatch::Settings settings = SettingsOf(machine);
        settings.pipeName = pipeName.c_str();
        settings.coordinatorPipe = this->coordinatorPipe.c_str();
        settings.coordinatorTimeout = 15000;
        if (cancelIdleTimer != nullptr)
            settings.cancelIdleTimer = cancelIdleTimer;
        service.reset(new Junkwatch(settings));
    }

    ScratchMachineKey machine;
    std::wstring pipeName;
    std::wstring coordinatorPipe;
    std::unique_ptr<Junkwatch> service;
};

TEST(JunkwatchTest, StartRegistersAsServiceThenServesThePipe)
{
    Testing::CoordinatorDouble coordinator(TestPipe("Mail"));
    StartableService started(TestPipe("Mail"));
    Junkwatch& service = *started.service;
    ASSERT_TRUE(service.Start());
    EXPECT_EQ(1u, coordinator.Registrations());
    std::vector<std::vector<uint8_t>> requests = coordinator.Requests();
    ASSERT_EQ(1u, requests.size());
    std::vector<uint8_t> plain;
    ASSERT_TRUE(Testing::DecipherFromPipe(requests[0], Tollbeck::ProtocolKey, Tollbeck::ProtocolIV, plain));
    ASSERT_GE(plain.size(), 15u);
    EXPECT_EQ("Service", std::string(reinterpret_cast<const char*>(plain.data()) + 8, 7));

    Testing::TextClient client;
    ASSERT_TRUE(client.Connect(started.pipeName, 10000)) << client.LastError();
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=1"));
    client.Close();

    // Stopped and started again, promptly and repeatedly: the registration is kept.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        EXPECT_TRUE(service.Stop());
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), OpenError(started.pipeName));
        ASSERT_TRUE(service.Start());
    }
    EXPECT_EQ(1u, coordinator.Registrations());
    ASSERT_TRUE(client.Connect(started.pipeName, 10000)) << client.LastError();
    EXPECT_EQ("ERR", client.Exchange("ClientSessionID=x"));
}

// Stop on a thread of its own, as the host calls it once the idle timer has woken it.
struct StoppingThread
{
    explicit StoppingThread(Junkwatch& service) : thread(CreateThread(nullptr, 0, Run, &service, 0, nullptr))
    {
    }
    ~StoppingThread()
    {
        if (thread != nullptr) {
            WaitForSingleObject(thread, 120000);
            CloseHandle(thread);
        }
    }
    static DWORD WINAPI Run(void* service)
    {
        static_cast<Junkwatch*>(service)->Stop();
        return 0;
    }
    HANDLE thread;
};

// A service with a short idle time-out, started against a coordinator double, and one client
// connected to its pipe.
struct IdleService
{
    explicit IdleService(DWORD idleTimeout, BOOL(WINAPI* cancelIdleTimer)(HANDLE) = nullptr)
        : coordinator(TestPipe("Mail")), started(TestPipe("Mail"), idleTimeout, cancelIdleTimer),
          service(*started.service)
    {
    }
    ::testing::AssertionResult StartAndConnect()
    {
        if (!service.Start())
            return ::testing::AssertionFailure() << "the service did not start";
        if (!client.Connect(started.pipeName, 10000))
            return ::testing::AssertionFailure() << "Connect: " << client.LastError();
        return ::testing::AssertionSuccess();
    }

    Testing::CoordinatorDouble coordinator;
    StartableService started;
    Junkwatch& service;
    Testing::TextClient client;
};

std::string MailWith(const std::string& headers)
{
    return headers + "\r\n\r\nHello.\r\n";
}

// The host's stop once the countdown ended, with an answer written and not read: the stop
// waits (within the flush bound) for the client to take it, and then ends.
void ExpectIdleStopLetsTheAnswerBeTaken(Junkwatch& service, Testing::TextClient& client)
{
    StoppingThread stopping(service);
    ASSERT_NE(nullptr, stopping.thread);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(stopping.thread, 1000))
        << "the stop did not wait for the answer to be taken";
    EXPECT_EQ(0u, client.Read().find("Result\r\n")) << "the answer was dropped";
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(stopping.thread, 30000));
}

// A request that begins after the countdown ended (the host is already stopping us) was taken
// on: the idle stop finishes it and the client gets its answer.
TEST(JunkwatchTest, IdleStopFinishesARequestBegunAsTheCountdownEnded)
{
    IdleService idle(300);
    ASSERT_TRUE(idle.StartAndConnect());
    Junkwatch& service = idle.service;
    Testing::TextClient& client = idle.client;
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service.GetIdleTimer(), 10000));

    // The classification waits in the classifier for its partner, so the stop meets it.
    const std::string meeting = "drain-" + std::to_string(GetCurrentProcessId());
    const std::string mail = MailWith("Subject: late\r\nX-Test-Meet: " + meeting);
    ASSERT_TRUE(client.Send(mail));
    ASSERT_EQ(Testing::MeetingWait::Begun, Testing::WaitForMeetingToBegin(meeting))
        << "the classification did not begin";

    StoppingThread stopping(service);
    ASSERT_NE(nullptr, stopping.thread);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(stopping.thread, 500))
        << "the stop did not wait for the request under way";
    Rfc822Classifier partner(1);
    ASSERT_NE(0u, partner.Classify(MailWith("X-Test-Meet: " + meeting).c_str()))
        << CoreStringText(partner.GetLastError());
    EXPECT_EQ(0u, client.Read().find("Result\r\n")) << "the request was dropped";
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(stopping.thread, 30000));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), OpenError(idle.started.pipeName));
}

// An answer written before the idle stop and not yet read is still there for its client.
TEST(JunkwatchTest, IdleStopLetsAWrittenAnswerBeTaken)
{
    IdleService idle(300);
    ASSERT_TRUE(idle.StartAndConnect());
    Junkwatch& service = idle.service;
    Testing::TextClient& client = idle.client;
    ASSERT_TRUE(client.Send(MailWith("Subject: unread")));
    // The countdown starts again once the message is answered, and ends with the answer unread.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service.GetIdleTimer(), 10000));
    ExpectIdleStopLetsTheAnswerBeTaken(service, client);
}

// The idle timer's cancel as the service calls it, but the countdown ends first: as if the
// timer fired just as a request began. Sets cancelledAfterFiring once it has.
HANDLE cancelledAfterFiring = nullptr;
BOOL WINAPI FireThenCancel(HANDLE timer)
{
    LARGE_INTEGER due;
    due.QuadPart = -1;
    if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
        WaitForSingleObject(timer, 10000) == WAIT_OBJECT_0)
        SetEvent(cancelledAfterFiring);
    return CancelWaitableTimer(timer);
}

// A countdown that ends as a request begins is not forgotten when the request ends: the host,
// woken by it, stops the service the idle way, and the answer written is still there to take.
TEST(JunkwatchTest, CountdownEndingAsARequestBeginsStillEndsItTheIdleWay)
{
    Core::Win32::ScopedHandle fired(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    cancelledAfterFiring = fired.Get();
    IdleService idle(600000, FireThenCancel);
    ASSERT_TRUE(idle.StartAndConnect());
    Junkwatch& service = idle.service;
    ASSERT_TRUE(idle.client.Send(MailWith("Subject: begun as the countdown ended")));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(fired.Get(), 10000)) << "the request did not begin";
    ASSERT_TRUE(service.WaitQuiet(10000)) << "the request did not end";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service.GetIdleTimer(), 0))
        << "the ended countdown was forgotten";
    ExpectIdleStopLetsTheAnswerBeTaken(service, idle.client);
    cancelledAfterFiring = nullptr;
}

// Session commands neither restart the countdown nor lose it: it goes on with the time left.
TEST(JunkwatchTest, SessionCommandsLeaveTheCountdownRunning)
{
    IdleService idle(1500);
    ASSERT_TRUE(idle.StartAndConnect());
    Junkwatch& service = idle.service;
    Testing::TextClient& client = idle.client;
    const ULONGLONG begun = GetTickCount64();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ("OK", client.Exchange("ClientSessionID=7"));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service.GetIdleTimer(), 10000));
    // Fired within the time it had when the commands came, not a full countdown after them.
    EXPECT_LT(GetTickCount64() - begun, 3000u);
}

TEST(JunkwatchTest, StartFailsUnlessTheCoordinatorRegistersUs)
{
    static const struct
    {
        const char* label;
        bool coordinator;
        uint32_t status;  // 0: an error answer
    } rows[] = {
        {"no coordinator", false, 0},
        {"registration answered with status 1", true, 1},
        {"registration answered with an error", true, 0},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::wstring coordinatorPipe = TestPipe("Mail") + std::to_wstring(rowNumber++);
        std::unique_ptr<Testing::ScriptedPipeServer> coordinator;
        if (row.coordinator) {
            const std::vector<uint8_t> answer =
                row.status != 0 ? Enciphered(Tollbeck::RegisterClientResponseMessage(row.status, 0))
                                : Enciphered(Tollbeck::ErrorResponseMessage(9, L"Not in client state"));
            coordinator.reset(new Testing::ScriptedPipeServer(coordinatorPipe,
                                                              [answer](size_t, const std::vector<uint8_t>&) {
                                                                  return Testing::PipeReply::Answer(answer);
                                                              }));
        }
        StartableService started(coordinatorPipe);
        EXPECT_FALSE(started.service->Start());
        EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), OpenError(started.pipeName))
            << "no pipe without registration";
    }
}

// Another server's instance, made before the start, and its server mutex: the service does
// not serve beside it, and its error entry names the pipe and why; the other keeps its pipe.
TEST(JunkwatchTest, StartWithThePipeNameTakenFailsAndSaysWhyInTheEventLog)
{
    for (const Testing::TakenName& row : Testing::TakenNames()) {
        SCOPED_TRACE(row.label);
        Testing::CoordinatorDouble coordinator(TestPipe("Mail"));
        StartableService started(TestPipe("Mail"));
        Testing::PipeNameSquatter squatter(started.pipeName, row.hold);
        ASSERT_TRUE(squatter.Holding()) << "squatting: " << squatter.LastError();
        Testing::StdoutCapture capture;
        EXPECT_FALSE(started.service->Start());
        const std::string name(started.pipeName.begin(), started.pipeName.end());
        EXPECT_EQ("Another server is listening on " + name + "\r\n", capture.Finish());
        EXPECT_EQ(1u, coordinator.Registrations());
        ASSERT_TRUE(coordinator.WaitForEntries(1, 10000));
        const std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(Tollbeck::Client::ErrorEventType, entries[0].eventType);
        EXPECT_EQ(static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE), entries[0].number);
        const std::string text(entries[0].text.begin(), entries[0].text.end());
        EXPECT_EQ(0u, text.find("Another server is listening on " + name + ": ")) << text;
        EXPECT_NE(std::string::npos, text.find(row.reason)) << text;
        EXPECT_NE(std::string::npos, text.find("The service does not start.")) << text;
    }
}

// Beside a running service, a second one (registered with a coordinator of its own here: the
// double serves one connection at a time) is refused with the line and the entry; the first
// goes on serving.
TEST(JunkwatchTest, SecondServiceOnThePipeIsRefusedAndSaysSo)
{
    Testing::CoordinatorDouble coordinator(TestPipe("Mail"));
    StartableService started(TestPipe("Mail"));
    ASSERT_TRUE(started.service->Start());

    const std::wstring secondCoordinatorPipe = TestPipe("Second Mail");
    Testing::CoordinatorDouble secondCoordinator(secondCoordinatorPipe);
    Junkwatch::Settings settings = SettingsOf(started.machine);
    settings.pipeName = started.pipeName.c_str();
    settings.coordinatorPipe = secondCoordinatorPipe.c_str();
    Junkwatch second(settings);
    Testing::StdoutCapture capture;
    EXPECT_FALSE(second.Start());
    EXPECT_EQ("Another server is listening on " +
                  std::string(started.pipeName.begin(), started.pipeName.end()) + "\r\n",
              capture.Finish());
    EXPECT_EQ(1u, coordinator.Registrations());
    ASSERT_TRUE(secondCoordinator.WaitForEntries(1, 10000));
    EXPECT_EQ(0u, coordinator.Entries().size());

    Testing::TextClient client;
    ASSERT_TRUE(client.Connect(started.pipeName, 10000)) << client.LastError();
    EXPECT_EQ("OK", client.Exchange("ClientSessionID=1"));
}

TEST(JunkwatchTest, IdleDueTimeIsNegativeAndComputedIn64Bits)
{
    static const struct
    {
        uint32_t milliseconds;
        int64_t due;
    } rows[] = {
        {0, 0},
        {3000, -30000000LL},
        {214749, -2147490000LL},  // beyond what 32 bits hold
        {600000, -6000000000LL},
        {0x80000000u, -21474836480000LL},
        {0xFFFFFFFFu, -42949672950000LL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.milliseconds);
        EXPECT_EQ(row.due, Junkwatch::IdleDueTime(row.milliseconds));
    }
}

TEST(JunkwatchTest, IdleTimerIsArmedForTheStoredTimeout)
{
    static const struct
    {
        const char* label;
        DWORD type;  // 0: no value
        DWORD value;
        uint32_t timeout;
    } rows[] = {
        {"no value", 0, 0, 0},
        {"zero", REG_DWORD, 0, 0},
        {"3 s", REG_DWORD, 3000, 3000},
        {"10 minutes", REG_DWORD, 600000, 600000},
        {"high bit set", REG_DWORD, 0x80000000u, 0x80000000u},
        {"largest DWORD", REG_DWORD, 0xFFFFFFFFu, 0xFFFFFFFFu},
        {"not a DWORD", REG_BINARY, 3000, 0},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ScratchMachineKey machine(TestName() + std::to_string(rowNumber++));
        if (row.type != 0) {
            ASSERT_TRUE(machine.Put(ProductKey, "IdleTimeout", row.type, &row.value, sizeof row.value));
        }
        Junkwatch service(SettingsOf(machine));
        EXPECT_EQ(row.timeout, service.GetIdleTimeout());
        ASSERT_NE(nullptr, service.GetIdleTimer());
        Testing::TimerState state;
        ASSERT_TRUE(Testing::QueryTimer(service.GetIdleTimer(), state));
        // A due time gone wrong fires at once (an absolute time in 1601) or too early.
        EXPECT_FALSE(state.signalled);
        if (row.timeout >= 60000) {
            const int64_t full = static_cast<int64_t>(row.timeout) * 10000;
            EXPECT_LE(state.remaining, full);
            EXPECT_GT(state.remaining, full - 60 * 10000000LL);
        } else if (row.timeout == 0) {
            EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(service.GetIdleTimer(), 0));
        }
    }
}

TEST(JunkwatchTest, IdleTimerFiresAfterTheTimeout)
{
    ScratchMachineKey machine(TestName());
    ASSERT_TRUE(machine.PutDword(ProductKey, "IdleTimeout", 300));
    Junkwatch service(SettingsOf(machine));
    ASSERT_NE(nullptr, service.GetIdleTimer());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service.GetIdleTimer(), 30000));
}

TEST(JunkwatchTest, ResetIdleTimerRestartsTheCountdown)
{
    ScratchMachineKey machine(TestName());
    ASSERT_TRUE(machine.PutDword(ProductKey, "IdleTimeout", 600000));
    Junkwatch service(SettingsOf(machine));
    // Brought close to firing from outside, then restarted.
    LARGE_INTEGER soon;
    soon.QuadPart = -5 * 10000000LL;
    ASSERT_TRUE(SetWaitableTimer(service.GetIdleTimer(), &soon, 0, nullptr, nullptr, FALSE));
    service.ResetIdleTimer();
    Testing::TimerState state;
    ASSERT_TRUE(Testing::QueryTimer(service.GetIdleTimer(), state));
    EXPECT_GT(state.remaining, 540 * 10000000LL);
    EXPECT_FALSE(state.signalled);
}

TEST(JunkwatchTest, VersionComesFromAntispamElseAntispamExchange)
{
    static const struct
    {
        const char* label;
        const char* antispam;  // null: absent
        const char* exchange;
        const char* version;
    } rows[] = {
        {"both", "1.2.3", "2.0.1", "1.2.3"},
        {"only the exchange product", nullptr, "2.0.1", "2.0.1"},
        {"neither", nullptr, nullptr, ""},
        {"empty text", "", "2.0.1", ""},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ScratchMachineKey machine(TestName() + std::to_string(rowNumber++));
        if (row.antispam != nullptr) {
            ASSERT_TRUE(machine.PutString(VersionsKey, "Antispam", row.antispam));
        }
        if (row.exchange != nullptr) {
            ASSERT_TRUE(machine.PutString(VersionsKey, "AntispamExchange", row.exchange));
        }
        Junkwatch service(SettingsOf(machine));
        EXPECT_EQ(std::string(row.version), CoreStringText(service.GetVersion()));
    }
    // Any type that reads as text will do.
    ScratchMachineKey machine(TestName() + "-dword");
    ASSERT_TRUE(machine.PutDword(VersionsKey, "Antispam", 7));
    Junkwatch service(SettingsOf(machine));
    EXPECT_EQ("7", CoreStringText(service.GetVersion()));
}

TEST(JunkwatchTest, TwoClassificationsOneSpamGiveTheExact24Bytes)
{
    ScratchMachineKey machine(TestName());
    Junkwatch service(SettingsOf(machine));
    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::NotSpam));
    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::Spam));
    DWORD type = 0;
    const std::string stored = StoredStatistics(machine, &type);
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    EXPECT_EQ("0200000001000000" + UpperHex(Sha1("2/1").substr(0, 16)), UpperHex(stored));
}

TEST(JunkwatchTest, ForgedOrUnreadableStatisticsRestartTheCount)
{
    const std::string valid = StatisticsValue(5, 2);
    std::string flipped = valid;
    flipped[12] ^= 0x01;
    static const struct
    {
        const char* label;
        DWORD type;
        int change;  // -1: one byte short, 1: one byte more, 2: a tag byte flipped, 0: as made
        uint32_t total;
        uint32_t spam;
    } rows[] = {
        {"23 bytes", REG_BINARY, -1, 1, 1},
        {"25 bytes", REG_BINARY, 1, 1, 1},
        {"text value", REG_SZ, 0, 1, 1},
        {"one tag byte changed", REG_BINARY, 2, 1, 1},
        {"valid value counts on", REG_BINARY, 0, 6, 3},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ScratchMachineKey machine(TestName() + std::to_string(rowNumber++));
        std::string seeded = row.change == 2 ? flipped : valid;
        if (row.change == -1)
            seeded.resize(23);
        if (row.change == 1)
            seeded += '\x07';
        ASSERT_TRUE(machine.Put(ProductKey, "Statistics", row.type, seeded.data(),
                                static_cast<DWORD>(seeded.size())));
        Junkwatch service(SettingsOf(machine));
        EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::Spam));
        DWORD type = 0;
        EXPECT_EQ(UpperHex(StatisticsValue(row.total, row.spam)), UpperHex(StoredStatistics(machine, &type)));
        EXPECT_EQ(static_cast<DWORD>(REG_BINARY), type);
    }
}

TEST(JunkwatchTest, WithoutAProductKeyNothingIsCountedAndNothingSent)
{
    // A root in which no key can be opened or made.
    Core::Win32::RegistryKey root(nullptr);
    Junkwatch::Settings settings;
    settings.machine = &root;
    Junkwatch service(settings);
    EXPECT_EQ(0u, service.GetIdleTimeout());
    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::Spam));
    Core::String id;
    EXPECT_FALSE(service.GetInstallationId(id));
    EXPECT_EQ(0, id.Length());
}

TEST(JunkwatchTest, MachineSidIsTheAccountDomainSid)
{
    Core::String sid;
    ASSERT_TRUE(Junkwatch::GetMachineSid(sid));
    const std::string text = CoreStringText(sid);
    EXPECT_EQ(0u, text.find("S-1-5-21-")) << text;
    // The account domain: a user's SID on this machine begins with it.
    Core::Win32::ScopedHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Receive()));
    BYTE buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token.Get(), TokenUser, buffer, sizeof buffer, &size));
    char* user = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &user));
    Core::Win32::LocalBlock ownedUser(user);
    const std::string userText = user;
    EXPECT_EQ(0u, userText.find(text + "-")) << userText << " " << text;
}

TEST(JunkwatchTest, InstallationIdIsMadeOnceAndKept)
{
    ScratchMachineKey machine(TestName());
    Junkwatch service(SettingsOf(machine));
    Core::String first;
    ASSERT_TRUE(service.GetInstallationId(first));
    const std::string text = CoreStringText(first);
    ASSERT_EQ(38u, text.size()) << text;
    EXPECT_EQ('{', text.front());
    EXPECT_EQ('}', text.back());
    DWORD type = 0;
    std::string stored;
    ASSERT_TRUE(machine.Get(ProductKey, "InstallationId", type, stored));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    EXPECT_EQ(text + '\0', stored);

    Core::String again;
    ASSERT_TRUE(service.GetInstallationId(again));
    EXPECT_EQ(text, CoreStringText(again));
    // Another service object of the same installation, and another installation.
    Junkwatch later(SettingsOf(machine));
    ASSERT_TRUE(later.GetInstallationId(again));
    EXPECT_EQ(text, CoreStringText(again));
    ScratchMachineKey other(TestName() + "-other");
    Junkwatch elsewhere(SettingsOf(other));
    ASSERT_TRUE(elsewhere.GetInstallationId(again));
    EXPECT_NE(text, CoreStringText(again));
}

// Uploads to the web-service stand-in, whose request log keeps them; each test's uploads
// carry a TK-Serial of its own.
class JunkwatchUploadTest : public ::testing::Test
{
protected:
    void SetUp() override { found = Testing::WebServiceStandIn::Find(port, why); }

    // A machine whose counts stand at total/spam, uploading to the stand-in under a serial
    // of its own; the serial may ask the stand-in for an answer ("answer-500").
    std::unique_ptr<ScratchMachineKey> Machine(const std::string& label, uint32_t total, uint32_t spam,
                                               const std::string& answer = "")
    {
        std::unique_ptr<ScratchMachineKey> machine(new ScratchMachineKey(TestName() + "-" + label));
        serial = TestName() + "-" + label + "-" + std::to_string(GetCurrentProcessId()) + answer;
        EXPECT_TRUE(machine->PutString(ProductKey, "InstallationId", serial));
        EXPECT_TRUE(machine->PutString(SettingsKey, "StatisticsServer", "127.0.0.1:" + std::to_string(port)));
        EXPECT_TRUE(PutStatistics(*machine, total, spam));
        return machine;
    }

    // The uploads that reached the stand-in under the serial, oldest first.
    std::vector<Testing::WebServiceStandIn::Request> Received() const
    {
        std::vector<Testing::WebServiceStandIn::Request> uploads;
        std::string failure;
        EXPECT_TRUE(Testing::WebServiceStandIn::StatisticsUploads(port, serial, uploads, failure)) << failure;
        return uploads;
    }

    bool found = false;
    int port = 0;
    std::string why;
    std::string serial;
};

// A REG_SZ value's text: the system adds the NUL a writer leaves out when the byte after
// the data is one, so the stored size says nothing.
std::string TextOf(const std::string& data)
{
    return data.substr(0, data.find('\0'));
}

std::string StampText(int64_t offsetTicks)
{
    Core::DateTime now = Core::DateTime::UtcNow();
    return CoreStringText(Core::DateTime(now.ticks + offsetTicks, Core::DateTime::KindUtc).ToString());
}

TEST_F(JunkwatchUploadTest, HundredthMessageSendsTheCountsOnce)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<ScratchMachineKey> machine = Machine("hundredth", 98, 7);
    ASSERT_TRUE(machine->PutString(VersionsKey, "Antispam", "1.2.3"));
    ASSERT_TRUE(machine->PutString(SettingsKey, "AgentString", "Vantrel Test Agent"));
    Junkwatch service(SettingsOf(*machine));

    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
    EXPECT_EQ(0u, Received().size()) << "the 99th message sends nothing";
    const int64_t before = Core::DateTime::UtcNow().ticks;
    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
    std::vector<Testing::WebServiceStandIn::Request> uploads = Received();
    ASSERT_EQ(1u, uploads.size());
    const Testing::WebServiceStandIn::Request& upload = uploads[0];

    EXPECT_EQ("POST /statistics/antispam.aspx HTTP/1.1", upload.line);
    const std::string body =
        "<Statistics><Antispam version=\"1.2.3\" count=\"100\" spam=\"7\" /></Statistics>";
    EXPECT_EQ(body, upload.body);
    // Ours in this order; WinINet adds its own between them.
    std::vector<std::string> ours;
    std::string hash;
    for (const auto& header : upload.headers) {
        if (header.first == "User-Agent" || header.first == "Content-Type" || header.first == "TK-Serial" ||
            header.first == "TK-Hash")
            ours.push_back(header.first + ": " + header.second);
        if (header.first == "TK-Hash")
            hash = header.second;
    }
    Core::String sid;
    ASSERT_TRUE(Junkwatch::GetMachineSid(sid));
    const std::vector<std::string> expected = {"User-Agent: Vantrel Test Agent", "Content-Type: text/xml",
                                               "TK-Serial: " + serial,
                                               "TK-Hash: " + UpperHex(Sha1(body + CoreStringText(sid)))};
    EXPECT_EQ(expected, ours);
    EXPECT_EQ(40u, hash.size());

    // The attempt is stamped: 19 characters without a NUL, the time of the upload.
    DWORD type = 0;
    std::string stamp;
    ASSERT_TRUE(machine->Get(ProductKey, "StatisticsLastSentUtc", type, stamp));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    stamp = TextOf(stamp);
    ASSERT_EQ(19u, stamp.size()) << stamp;
    Core::DateTime sent;
    ASSERT_TRUE(Core::DateTime::TryParseExact(stamp.c_str(), "s", sent));
    EXPECT_GE(sent.ticks, before - 10000000LL);
    EXPECT_LE(sent.ticks, Core::DateTime::UtcNow().ticks);
    EXPECT_EQ(UpperHex(StatisticsValue(100, 7)), UpperHex(StoredStatistics(*machine)));

    // The next message, the same day, sends nothing.
    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::Spam));
    EXPECT_EQ(1u, Received().size());
}

// The countdown is held while an upload runs (here one the server answers too late), and
// goes on once it is over.
TEST_F(JunkwatchUploadTest, UploadHoldsTheIdleCountdown)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<ScratchMachineKey> machine = Machine("held", 99, 0, "answer-slow");
    ASSERT_TRUE(machine->PutDword(ProductKey, "IdleTimeout", 1000));
    Junkwatch service(SettingsOf(*machine));
    ASSERT_NE(nullptr, service.GetIdleTimer());

    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::NotSpam));
    // The upload waits out its 5-second time-out; the countdown of 1 second does not end
    // within the first 3 of them.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(service.GetIdleTimer(), 3000))
        << "the countdown ended during the upload";
    EXPECT_FALSE(service.WaitQuiet(0)) << "the upload was short";
    EXPECT_TRUE(service.WaitQuiet(30000));
    EXPECT_EQ(1u, Received().size());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(service.GetIdleTimer(), 10000));
}

// The upload runs on a thread of its own: the message that begins it, and the next one,
// are counted and their threads go on while the server keeps the upload waiting.
TEST_F(JunkwatchUploadTest, NoCountWaitsForTheUpload)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<ScratchMachineKey> machine = Machine("counting", 98, 0, "answer-slow");
    Junkwatch service(SettingsOf(*machine));
    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));

    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::Spam));
    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::Spam));
    // The server answers after 8 s, past the upload's 5-second time-out: both returned first.
    EXPECT_FALSE(service.WaitQuiet(0)) << "a count waited for the upload";
    EXPECT_EQ(UpperHex(StatisticsValue(101, 2)), UpperHex(StoredStatistics(*machine)));
    EXPECT_TRUE(service.WaitQuiet(30000));
    EXPECT_EQ(1u, Received().size());
}

// Hostile statistics servers (outside/webservice/hostile.py): an endless header block ends the
// upload at its bound; an endless body, one at 10 B/s or a lying length end it once the headers
// came (the upload reads no body, and the close reads none either); headers followed by silence
// are ended by the stop, which returns at once. Every attempt is stamped, and
// this process's committed memory stays within 64 MiB of where it was, during the uploads and
// after them.
TEST_F(JunkwatchUploadTest, HostileServersEndTheUploadOrTheStopDoes)
{
    ASSERT_TRUE(found) << why;
    struct Row
    {
        const char* mode;
        bool stopped;  // Stop 1 s into the upload
        DWORD within;  // ms for the upload, or for the stop
    };
    const Row rows[] = {
        {"silent", true, 2000},   {"endlessheaders", false, 3000}, {"endlesschunked", false, 3000},
        {"trickle", false, 3000}, {"lyinglength", false, 3000},
    };
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    std::vector<std::unique_ptr<ScratchMachineKey>> machines;
    std::vector<std::unique_ptr<Junkwatch>> services;
    const DWORD notStopped = MAXDWORD;
    std::vector<DWORD> stopTook(count, notStopped);
    std::vector<int> over(count, 0);
    Testing::WatchedRuns runs;
    for (size_t i = 0; i < count; ++i) {
        machines.push_back(Machine(rows[i].mode, 99, 3, std::string("-hostile-") + rows[i].mode));
        services.emplace_back(new Junkwatch(SettingsOf(*machines.back())));
        Junkwatch* service = services.back().get();
        const bool stopped = rows[i].stopped;
        DWORD* stopTime = &stopTook[i];
        int* ended = &over[i];
        runs.Add([=]() {
            service->UpdateStatistics(Rfc822Classifier::NotSpam);
            if (stopped && !service->WaitQuiet(1000)) {
                const DWORD began = GetTickCount();
                service->Stop();
                *stopTime = GetTickCount() - began;
            }
            *ended = service->WaitQuiet(30000) ? 1 : 0;
        });
    }
    runs.Run(120000, 3000);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(std::string(rows[i].mode) + (rows[i].stopped ? ", stopped" : ""));
        ASSERT_TRUE(runs.Ended(i)) << "still running after " << runs.Took(i) << " ms";
        EXPECT_EQ(1, over[i]) << "the upload did not end";
        if (rows[i].stopped) {
            ASSERT_NE(notStopped, stopTook[i]) << "the upload was over before the stop";
            EXPECT_LE(stopTook[i], rows[i].within) << "the stop waited for the upload";
            EXPECT_LE(runs.Took(i), 1000 + rows[i].within);
        } else {
            EXPECT_LE(runs.Took(i), rows[i].within);
        }
        DWORD type = 0;
        std::string stamp;
        EXPECT_TRUE(machines[i]->Get(ProductKey, "StatisticsLastSentUtc", type, stamp)) << "not stamped";
    }
    EXPECT_TRUE(runs.MemoryStayedWithin(64 * 1024 * 1024));
    runs.Print("hostile statistics servers", [&](size_t i) {
        return std::string(rows[i].mode) +
               (rows[i].stopped ? ", stopped 1 s in; the stop took " + std::to_string(stopTook[i]) + " ms"
                                : "");
    });
}

// The machine's SID as the upload reads it, held until released: an upload that does not end
// at the stop, which only the last resort ends.
HANDLE sidEntered = nullptr;
HANDLE sidRelease = nullptr;
bool HeldMachineSid(Core::String& sid)
{
    SetEvent(sidEntered);
    WaitForSingleObject(sidRelease, 30000);
    sid = "S-1-5-21-1-2-3";
    return true;
}

// The last resort, driven: an upload thread that has not ended within its join time-out after
// the stop is terminated, and the service says so in an error entry through its coordinator
// client. (Its real time-out is 5 s; the upload's own waits end at the stop.)
TEST_F(JunkwatchUploadTest, UploadThreadTerminatedAtTheStopLeavesAnErrorEntry)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<ScratchMachineKey> machine = Machine("terminated", 99, 0);
    Core::Win32::ScopedHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Core::Win32::ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    sidEntered = entered.Get();
    sidRelease = release.Get();
    Testing::CoordinatorDouble coordinator(TestPipe("Mail"));
    const std::wstring pipe = TestPipe("Quenfold");
    const std::wstring mail = TestPipe("Mail");
    Junkwatch::Settings settings = SettingsOf(*machine);
    settings.pipeName = pipe.c_str();
    settings.coordinatorPipe = mail.c_str();
    settings.coordinatorTimeout = 15000;
    settings.machineSid = HeldMachineSid;
    settings.uploadJoinTimeout = 200;
    Junkwatch service(settings);
    ASSERT_TRUE(service.Start());
    EXPECT_TRUE(service.UpdateStatistics(Rfc822Classifier::NotSpam));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered.Get(), 10000)) << "the upload did not begin";
    EXPECT_TRUE(service.Stop());
    SetEvent(release.Get());
    ASSERT_TRUE(coordinator.WaitForEntries(1, 10000));
    const std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(Tollbeck::Client::ErrorEventType, entries[0].eventType);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_TIMEOUT), entries[0].number);
    EXPECT_EQ(L"The statistics upload did not end within its time after the stop and was terminated.",
              entries[0].text);
    EXPECT_EQ(0u, Received().size()) << "nothing was sent";
    sidEntered = nullptr;
    sidRelease = nullptr;
}

TEST_F(JunkwatchUploadTest, BodyCarriesTheVersionOnlyWhenThereIsOne)
{
    ASSERT_TRUE(found) << why;
    static const struct
    {
        const char* label;
        const char* antispam;
        const char* exchange;
        const char* body;
    } rows[] = {
        {"exchange version", nullptr, "2.0.1",
         "<Statistics><Antispam version=\"2.0.1\" count=\"100\" spam=\"4\" /></Statistics>"},
        {"no version", nullptr, nullptr, "<Statistics><Antispam count=\"100\" spam=\"4\" /></Statistics>"},
        {"empty version", "", nullptr, "<Statistics><Antispam count=\"100\" spam=\"4\" /></Statistics>"},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<ScratchMachineKey> machine = Machine("version" + std::to_string(rowNumber++), 99, 4);
        if (row.antispam != nullptr) {
            ASSERT_TRUE(machine->PutString(VersionsKey, "Antispam", row.antispam));
        }
        if (row.exchange != nullptr) {
            ASSERT_TRUE(machine->PutString(VersionsKey, "AntispamExchange", row.exchange));
        }
        Junkwatch service(SettingsOf(*machine));
        EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
        std::vector<Testing::WebServiceStandIn::Request> uploads = Received();
        ASSERT_EQ(1u, uploads.size());
        EXPECT_EQ(row.body, uploads[0].body);
        for (const auto& header : uploads[0].headers)
            EXPECT_NE("User-Agent", header.first) << "no agent without AgentString";
    }
}

TEST_F(JunkwatchUploadTest, AttemptsAreADayApart)
{
    ASSERT_TRUE(found) << why;
    const int64_t hour = 36000000000LL;
    const struct
    {
        const char* label;
        std::string stamp;  // empty: none
        bool sent;
        DWORD type;
        size_t extra;  // bytes stored past the text (its NUL, a second NUL)
    } rows[] = {
        {"no stamp", "", true, REG_SZ, 0},
        {"23 hours ago", StampText(-23 * hour), false, REG_SZ, 0},
        {"24 hours ago", StampText(-24 * hour), true, REG_SZ, 0},
        {"three days ago", StampText(-72 * hour), true, REG_SZ, 0},
        {"unreadable stamp", "garbage", true, REG_SZ, 0},
        {"an hour ahead", StampText(hour), false, REG_SZ, 0},
        // Other forms of the value read as a text reads them.
        {"23 hours ago with its NUL", StampText(-23 * hour), false, REG_SZ, 1},
        {"23 hours ago as REG_EXPAND_SZ", StampText(-23 * hour), false, REG_EXPAND_SZ, 0},
        {"23 hours ago as a one-text REG_MULTI_SZ", StampText(-23 * hour), false, REG_MULTI_SZ, 2},
        {"a text longer than one read takes", std::string(90, 'x'), true, REG_SZ, 0},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<ScratchMachineKey> machine = Machine("stamp" + std::to_string(rowNumber++), 120, 3);
        if (!row.stamp.empty()) {
            const std::string data = row.stamp + std::string(row.extra, '\0');
            ASSERT_TRUE(machine->Put(ProductKey, "StatisticsLastSentUtc", row.type, data.data(),
                                     static_cast<DWORD>(data.size())));
        }
        Junkwatch service(SettingsOf(*machine));
        EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
        EXPECT_EQ(row.sent ? 1u : 0u, Received().size());
        DWORD type = 0;
        std::string stamp;
        ASSERT_TRUE(machine->Get(ProductKey, "StatisticsLastSentUtc", type, stamp));
        if (!row.sent)
            EXPECT_EQ(row.stamp, TextOf(stamp));
        else
            EXPECT_NE(row.stamp, TextOf(stamp));
    }
}

TEST_F(JunkwatchUploadTest, FailedAttemptsAreStampedToo)
{
    ASSERT_TRUE(found) << why;
    const int closedPort = Testing::WebServiceStandIn::ClosedPort();
    ASSERT_NE(0, closedPort);

    static const struct
    {
        const char* label;
        const char* answer;  // what the stand-in is asked for
        bool refused;        // the server's port is closed instead
        size_t recorded;
    } rows[] = {
        {"status 500", "-answer-500", false, 1},
        {"connection dropped", "-answer-none", false, 1},
        {"answer too slow", "-answer-slow", false, 1},
        {"connection refused", "", true, 0},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<ScratchMachineKey> machine =
            Machine("failed" + std::to_string(rowNumber++), 150, 9, row.answer);
        if (row.refused) {
            ASSERT_TRUE(machine->PutString(SettingsKey, "StatisticsServer",
                                           "127.0.0.1:" + std::to_string(closedPort)));
        }
        Junkwatch service(SettingsOf(*machine));
        EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
        EXPECT_EQ(row.recorded, Received().size());
        DWORD type = 0;
        std::string stamp;
        ASSERT_TRUE(machine->Get(ProductKey, "StatisticsLastSentUtc", type, stamp))
            << "the attempt is stamped";
        EXPECT_EQ(19u, TextOf(stamp).size());

        // A fresh service object of the same machine: the stamp holds it back.
        if (!row.refused) {
            Junkwatch later(SettingsOf(*machine));
            EXPECT_TRUE(CountAndSettle(later, Rfc822Classifier::NotSpam));
            EXPECT_EQ(row.recorded, Received().size());
        }
    }
}

TEST_F(JunkwatchUploadTest, LostStampStillHoldsBackTheNextAttempt)
{
    ASSERT_TRUE(found) << why;
    std::unique_ptr<ScratchMachineKey> machine = Machine("lost-stamp", 99, 0);
    Junkwatch service(SettingsOf(*machine));
    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
    ASSERT_EQ(1u, Received().size());
    // As if writing the stamp had failed.
    ASSERT_TRUE(machine->Delete(ProductKey, "StatisticsLastSentUtc"));
    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
    EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::Spam));
    EXPECT_EQ(1u, Received().size());
}

TEST_F(JunkwatchUploadTest, ProxyCarriesTheUploadUnlessTheHostBypassesIt)
{
    ASSERT_TRUE(found) << why;
    // WinINet never proxies 127.0.0.1, so the stand-in is the proxy under the name localhost.
    static const struct
    {
        const char* label;
        const char* server;
        DWORD bypassLocal;   // 2: no value
        const char* bypass;  // null: no value
        bool proxied;
    } rows[] = {
        {"named host, no bypass-local value", "statistics.vantrel.invalid", 2, nullptr, true},
        {"named host, bypass-local off", "statistics.vantrel.invalid", 0, nullptr, true},
        {"local host, bypass-local off", "statshost", 0, nullptr, true},
        {"local host, no bypass-local value", "statshost", 2, nullptr, false},
        {"local host, bypass-local on", "statshost", 1, nullptr, false},
        {"host in the bypass list", "statistics.vantrel.invalid", 0,
         "other.invalid statistics.vantrel.invalid", false},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::unique_ptr<ScratchMachineKey> machine = Machine("proxy" + std::to_string(rowNumber++), 99, 1);
        ASSERT_TRUE(machine->PutString(SettingsKey, "StatisticsServer", row.server));
        ASSERT_TRUE(machine->PutString(SettingsKey, "Proxy", "localhost:" + std::to_string(port)));
        if (row.bypassLocal != 2) {
            ASSERT_TRUE(machine->PutDword(SettingsKey, "ProxyBypassLocal", row.bypassLocal));
        }
        if (row.bypass != nullptr) {
            ASSERT_TRUE(machine->PutString(SettingsKey, "ProxyBypass", row.bypass));
        }
        Junkwatch service(SettingsOf(*machine));
        EXPECT_TRUE(CountAndSettle(service, Rfc822Classifier::NotSpam));
        std::vector<Testing::WebServiceStandIn::Request> uploads = Received();
        ASSERT_EQ(row.proxied ? 1u : 0u, uploads.size());
        if (row.proxied) {
            // WinINet names the default port in the absolute form.
            const std::string& line = uploads[0].line;
            EXPECT_EQ(0u, line.find(std::string("POST http://") + row.server)) << line;
            EXPECT_NE(std::string::npos, line.find("/statistics/antispam.aspx HTTP/1.1")) << line;
        }
    }
}

}  // namespace
