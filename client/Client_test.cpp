/*
 * Tests Client against pipe servers run inside the test process. ScriptedPipeServer answers each
 * request through a callback, and CoordinatorDouble behaves as the coordinator, taking
 * registrations and log entries. Requests are deciphered and answers enciphered with the protocol
 * key and IV, so tests can inspect the exact records sent and build answers of any type. The tests
 * cover registration results and states, the module name in the record, loading the locale from a
 * scratch registry key and folder, the log forms, registering again after coordinator restarts,
 * threads terminated inside the client, concurrent writers and the order in which threads take
 * turns.
 */
#include "client/Client.h"

#include "core/win32/Windows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/ClientResult.h"
#include "client/ServiceConnector.h"
#include "core/ManualResetEvent.h"
#include "core/xml/XmlElement.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/ClientTestSupport.h"
#include "testing/CoordinatorDouble.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/HexBytes.h"
#include "testing/ScratchFolder.h"
#include "testing/ScratchRegistryKey.h"
#include "testing/ScriptedPipeServer.h"
#include "testing/StdoutCapture.h"

namespace {

using ClientTesting::AnswerAlways;
using ClientTesting::PipeName;
using ClientTesting::RecordingSink;
using Testing::HexBytes;
using Testing::PipeReply;
using Testing::ScriptedPipeServer;
using Testing::ToHex;
using Tollbeck::Client;
using Tollbeck::ITollbeckMessage;
namespace ClientResult = Tollbeck::ClientResult;

// The value every Client below gets as its third constructor argument.
const uint32_t PatientIo = 15000;

std::vector<uint8_t> Encipher(const ITollbeckMessage& message)
{
    // Builds the record, copies exactly GetRecordSize bytes and frees the record, then enciphers
    // it as a pipe answer.
    uint8_t* record = message.ToRecord();
    std::vector<uint8_t> plain(record, record + Tollbeck::GetRecordSize(record));
    Tollbeck::FreeRecord(record);
    return Testing::EncipherForPipe(plain, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV);
}

std::vector<uint8_t> Decipher(const std::vector<uint8_t>& cipher)
{
    std::vector<uint8_t> plain;
    // A request that does not decipher fails the test, but the possibly empty plain bytes are
    // still returned.
    EXPECT_TRUE(Testing::DecipherFromPipe(cipher, Tollbeck::ProtocolKey, Tollbeck::ProtocolIV, plain));
    return plain;
}

int32_t StateOf(const Client& client)
{
    // Starts at -1, so a failed GetState also shows up as an unexpected state.
    int32_t state = -1;
    EXPECT_EQ(ClientResult::Success, client.GetState(&state));
    return state;
}

TEST(ClientTest, NewClientIsNotRegisteredAndStateCanBeSet)
{
    Client client("Service");
    EXPECT_EQ(Client::StateNone, StateOf(client));
    EXPECT_STREQ("Service", client.GetClientName().data);
    ASSERT_NE(nullptr, client.GetConnector());
    EXPECT_FALSE(client.GetConnector()->IsConnected());
    EXPECT_EQ(ClientResult::Success, client.SetState(7));
    EXPECT_EQ(7, StateOf(client));
}

TEST(ClientTest, RegisterSendsTheModuleNameAndASecondRegisterSendsNothing)
{
    RecordingSink sink;
    ScriptedPipeServer server(PipeName(),
                              AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 1))));
    Client client("Updater", PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));

    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    // The request is 48 bytes on the pipe and 44 bytes once deciphered.
    EXPECT_EQ(48u, requests[0].size());
    std::vector<uint8_t> plain = Decipher(requests[0]);
    // The record is 8 header bytes, the 7 name bytes, then 29 zero bytes (58 hex digits). These
    // fill the 32-byte name field's other 25 bytes and 4 bytes after it: 8 + 7 + 29 = 44.
    EXPECT_EQ("554102002c000000" + ToHex(reinterpret_cast<const uint8_t*>("Updater"), 7) +
                  std::string(58, '0'),
              ToHex(plain));
    // The trace shows the record in upper-case hex ("2C"), while ToHex above writes lower case.
    EXPECT_EQ(0u, sink.Text().find("Register()\r\nINFO: Sending 554102002C000000"));

    // A client already registered is refused with 9, and no exchange takes place.
    EXPECT_EQ(ClientResult::WrongState, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
    // Had anything been sent, Register would have waited for its answer.
    EXPECT_EQ(1u, server.Requests().size());
}

TEST(ClientTest, LongModuleNameRegistersUnderItsFirst32Characters)
{
    const std::string name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
    // 26 letters, 10 digits and 4 more letters make 40, so 8 are dropped.
    ASSERT_EQ(40u, name.size());
    ScriptedPipeServer server(PipeName(),
                              AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0))));
    Client client(name.c_str(), PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::Success, client.Register());
    std::vector<std::vector<uint8_t>> requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(48u, requests[0].size());
    std::vector<uint8_t> plain = Decipher(requests[0]);
    ASSERT_EQ(44u, plain.size());
    // The name field starts at byte 8 and holds the first 32 characters; bytes 40 to 43 stay zero.
    EXPECT_EQ(name.substr(0, 32), std::string(reinterpret_cast<const char*>(plain.data() + 8), 32));
    for (size_t i = 40; i < 44; ++i)
        EXPECT_EQ(0, plain[i]) << "byte " << i;
}

TEST(ClientTest, AnswersOtherThanRegisteredGiveTheirResults)
{
    static const struct
    {
        const char* label;
        std::vector<uint8_t> answer;
        int result;
        int32_t state;
        const char* printed;
    } rows[] = {
        {"error answer 9", Encipher(Tollbeck::ErrorResponseMessage(9, L"Not in client state")),
         ClientResult::ErrorAnswer, Client::StateRegistering, "ERR-9 "},
        {"error answer 0xFFFFFFFF",
         Encipher(Tollbeck::ErrorResponseMessage(0xFFFFFFFF, L"Logger::Write() failed")),
         ClientResult::ErrorAnswer, Client::StateRegistering, "ERR--1 "},
        {"register answer status 1", Encipher(Tollbeck::RegisterClientResponseMessage(1, 0)),
         ClientResult::Success, Client::StateNone, ""},
        {"success answer", Encipher(Tollbeck::SuccessResponseMessage()), ClientResult::UnexpectedAnswer,
         Client::StateRegistering, ""},
        {"session answer",
         Encipher(Tollbeck::GetSessionIDResponseMessage(5, std::vector<uint8_t>(16, 1).data())),
         ClientResult::UnexpectedAnswer, Client::StateRegistering, ""},
    };
    // Each row gets its own pipe name ("-0", "-1", …), so no row's client reaches another row's
    // server. According to the rows, an error answer gives 13, leaves the state at registering and
    // prints "ERR-" with the code as a signed number, so 0xFFFFFFFF prints -1. Status 1 gives
    // success at state none. Success and session answers give 19.
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring name = PipeName(("-" + std::to_string(rowNumber++)).c_str());
        ScriptedPipeServer server(name, AnswerAlways(row.answer));
        Client client("Service", name.c_str(), PatientIo);
        Testing::StdoutCapture capture;
        int result = client.Register();
        std::string printed = capture.Finish();
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.state, StateOf(client));
        EXPECT_EQ(std::string(row.printed), printed);
        // A registration that has begun cannot begin again; one that ended at 0 can.
        int again = client.Register();
        // Only a state of none lets Register run again; it then gets the same answer once more.
        if (row.state == Client::StateNone)
            EXPECT_EQ(ClientResult::Success, again);
        else
            EXPECT_EQ(ClientResult::WrongState, again);
    }
}

TEST(ClientTest, FailedExchangeLeavesTheStateAtNone)
{
    // The first request is met with a disconnect, giving 17. The second is answered with status 2,
    // showing that a failed read leaves the client able to register.
    ScriptedPipeServer server(PipeName(), [](size_t index, const std::vector<uint8_t>&) {
        return index == 0 ? PipeReply::Disconnect()
                          : PipeReply::Answer(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0)));
    });
    Client client("Service", PipeName().c_str(), PatientIo);
    EXPECT_EQ(ClientResult::ReadFailed, client.Register());
    EXPECT_EQ(Client::StateNone, StateOf(client));
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

TEST(ClientTest, AbsentCoordinatorGives12ThenTheSameClientRegisters)
{
    Client client("Updater", PipeName().c_str(), PatientIo);
    // No server exists on the name yet. The failed open leaves the connector unconnected, so the
    // same client registers once a server appears.
    EXPECT_EQ(ClientResult::CannotConnect, client.Register());
    EXPECT_EQ(Client::StateNone, StateOf(client));
    EXPECT_FALSE(client.GetConnector()->IsConnected());

    ScriptedPipeServer server(PipeName(),
                              AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0))));
    EXPECT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

TEST(ClientTest, DestroyingTheClientClosesThePipe)
{
    {
        ScriptedPipeServer server(PipeName(),
                                  AnswerAlways(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0))));
        {
            Client client("Service", PipeName().c_str(), PatientIo);
            ASSERT_EQ(ClientResult::Success, client.Register());
        }
        // The server's next read fails once the client's handle is gone; it then accepts anew,
        // so a second client is served on a second connection.
        Client second("Updater", PipeName().c_str(), PatientIo);
        EXPECT_EQ(ClientResult::Success, second.Register());
        // The second client was served on a new connection, so the server accepted twice.
        EXPECT_EQ(2u, server.ConnectionCount());
    }
}

// A language table under a scratch key and a program-files folder of the test's own.
class LocaleFixture
{
public:
    // Each fixture has a name of its own, so rows share neither the scratch key nor the folder.
    // The constructor creates two nested product folders under the scratch program-files folder.
    explicit LocaleFixture(const std::string& name) : languages(name), programFiles(name)
    {
        product = programFiles.Child("Vantrel");
        EXPECT_TRUE(CreateDirectoryA(product.c_str(), nullptr));
        product += "\\Quenfold";
        EXPECT_TRUE(CreateDirectoryA(product.c_str(), nullptr));
    }

    void AddLanguage(const char* localeName, const char* text)
    {
        HKEY table = nullptr;
        // Entries are named by the locale in hex ("0407"). According to the rows, "de;German
        // (Germany)" yields language "de", "en-us;…" and "en-us" yield "en", and "x" yields "x".
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(languages.Handle(), "MIME\\Database\\Rfc1766", 0, nullptr, 0,
                                                 KEY_WRITE, nullptr, &table, nullptr));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExA(table, localeName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 static_cast<DWORD>(strlen(text) + 1)));
        RegCloseKey(table);
    }

    // folder "" puts the file directly in the product folder.
    void AddFile(const std::string& folder, const std::string& name, const std::string& content)
    {
        std::string path = product;
        if (!folder.empty()) {
            path += "\\" + folder;
            // The result is ignored so that a second file in a folder that already exists is still
            // written.
            CreateDirectoryA(path.c_str(), nullptr);
        }
        Testing::WriteFileBytes(path + "\\" + name, content);
    }

    Client::LocaleSource Source(uint32_t localeId) const
    {
        Client::LocaleSource source;
        source.localeId = localeId;
        source.languageRoot = languages.Handle();
        source.programFiles = programFiles.Path().c_str();
        return source;
    }

private:
    Testing::ScratchRegistryKey languages;
    Testing::ScratchFolder programFiles;
    std::string product;
};

std::string RootNameOf(const Core::Xml::XmlDocument& document)
{
    // An empty document, such as one loaded from nothing, has no root and gives "".
    Core::Xml::XmlElement* root = document.DocumentElement();
    return root == nullptr ? std::string() : std::string(root->Name().data);
}

// The rows show the search order. With a table entry, the client looks in the language folder,
// then in "en", and keeps the language code even when it takes the English file. With no table or
// no entry, it looks in the product folder itself, then in "en". A file of another module does not
// count. A file that does not parse gives false, though the document keeps the root element read
// so far.
TEST(ClientTest, LocaleIsLoadedFromTheLanguageFolderOrTheEnglishOne)
{
    struct File
    {
        const char* folder;
        const char* name;
        const char* content;
    };
    static const struct
    {
        const char* label;
        uint32_t localeId;
        const char* entryName;  // null: no language table at all
        const char* entryText;
        std::vector<File> files;
        const char* module;
        bool loaded;
        const char* language;
        const char* root;  // the loaded document's element, "" for an empty document
    } rows[] = {
        {"English locale",
         0x0409,
         "0409",
         "en-us;English (United States)",
         {{"en", "Updater.Locale", "<EnglishUpdater/>"}, {"en", "Service.Locale", "<EnglishService/>"}},
         "Updater",
         true,
         "en",
         "EnglishUpdater"},
        {"language folder first",
         0x0407,
         "0407",
         "de;German (Germany)",
         {{"de", "Service.Locale", "<German/>"}, {"en", "Service.Locale", "<English/>"}},
         "Service",
         true,
         "de",
         "German"},
        {"no German folder: English file, code kept",
         0x0407,
         "0407",
         "de;German (Germany)",
         {{"en", "Service.Locale", "<English/>"}},
         "Service",
         true,
         "de",
         "English"},
        {"no table: the product folder's own file first",
         0x0409,
         nullptr,
         nullptr,
         {{"", "Service.Locale", "<Plain/>"}, {"en", "Service.Locale", "<English/>"}},
         "Service",
         true,
         "",
         "Plain"},
        {"no table: then the English file",
         0x0409,
         nullptr,
         nullptr,
         {{"en", "Service.Locale", "<English/>"}},
         "Service",
         true,
         "",
         "English"},
        {"no entry for the locale",
         0x0407,
         "0409",
         "en-us;English (United States)",
         {{"en", "Service.Locale", "<English/>"}},
         "Service",
         true,
         "",
         "English"},
        {"one-character entry",
         0x0407,
         "0407",
         "x",
         {{"x", "Service.Locale", "<X/>"}},
         "Service",
         true,
         "x",
         "X"},
        {"empty entry",
         0x0407,
         "0407",
         "",
         {{"en", "Service.Locale", "<English/>"}},
         "Service",
         true,
         "",
         "English"},
        {"other module's file only",
         0x0409,
         "0409",
         "en-us",
         {{"en", "Updater.Locale", "<EnglishUpdater/>"}},
         "Service",
         false,
         "en",
         ""},
        {"neither file", 0x0409, "0409", "en-us", {}, "Service", false, "en", ""},
        {"malformed file",
         0x0409,
         "0409",
         "en-us",
         {{"en", "Service.Locale", "<Open><Unclosed>"}},
         "Service",
         false,
         "en",
         "Open"},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        LocaleFixture fixture("ClientLocale" + std::to_string(rowNumber++));
        if (row.entryName != nullptr)
            fixture.AddLanguage(row.entryName, row.entryText);
        for (const File& file : row.files)
            fixture.AddFile(file.folder, file.name, file.content);

        // The four-argument constructor loads the locale itself: the language code and document
        // are checked before LoadLocale is called.
        Client client(row.module, PipeName().c_str(), PatientIo, fixture.Source(row.localeId));
        EXPECT_EQ(std::string(row.language), Testing::CoreStringText(client.GetLanguageCode()));
        EXPECT_EQ(std::string(row.root), RootNameOf(client.GetLocaleDocument()));
        // Loading again finds the same file; nothing is thrown for a file that does not parse.
        EXPECT_EQ(row.loaded, client.LoadLocale());
        EXPECT_EQ(std::string(row.root), RootNameOf(client.GetLocaleDocument()));
    }
}

}  // namespace

namespace {

Core::UnicodeString Unicode(const wchar_t* text)
{
    // Converts by assignment into a Core::UnicodeString, the text type the log calls take.
    Core::UnicodeString unicode;
    unicode = text;
    return unicode;
}

}  // namespace

TEST(ClientTest, WriteLogBeforeRegisteringGives9AndSendsNothing)
{
    Testing::CoordinatorDouble coordinator(PipeName());
    RecordingSink sink;
    Client client("Updater", PipeName().c_str(), PatientIo);
    // Both state none and state registering give 9. No request is sent, no pipe is opened and
    // nothing is traced.
    EXPECT_EQ(ClientResult::WrongState, client.LogInformation(Unicode(L"Running")));
    client.SetState(Client::StateRegistering);
    EXPECT_EQ(ClientResult::WrongState, client.LogError(5, Unicode(L"x")));
    EXPECT_TRUE(coordinator.Requests().empty());
    EXPECT_FALSE(client.GetConnector()->IsConnected());
    EXPECT_EQ("", sink.Text());
}

TEST(ClientTest, TheThreeLogFormsSendTheirTypeIdAndNumber)
{
    Testing::CoordinatorDouble coordinator(PipeName());
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"Running")));
    EXPECT_EQ(ClientResult::Success, client.LogError(1603, Unicode(L"x")));
    EXPECT_EQ(ClientResult::Success, client.LogWarning(5, Unicode(L"y")));
    // Category 7 is passed, but 0 arrives, as the last row checks; the event type, id and number
    // arrive as given.
    EXPECT_EQ(ClientResult::Success, client.WriteLog(4, 7, 0x12345678, Unicode(L"z"), 42));
    ASSERT_TRUE(coordinator.WaitForEntries(4, 10000));
    std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(4u, entries.size());

    static const struct
    {
        const char* label;
        uint16_t eventType;
        uint32_t eventId;
        uint32_t number;
        const wchar_t* text;
    } rows[] = {
        {"information", 4, 0xC0020100, 0xFFFFFFFF, L"Running"},
        {"error", 1, 0xC0020101, 1603, L"x"},
        {"warning: its code is not sent", 2, 0xC0020102, 0xFFFFFFFF, L"y"},
        {"any entry: the category is always 0", 4, 0x12345678, 42, L"z"},
    };
    // By the rows, information and warning send number 0xFFFFFFFF, while error sends its code. The
    // three forms use event ids 0xC0020100, 0xC0020101 and 0xC0020102.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].label);
        EXPECT_EQ(rows[i].eventType, entries[i].eventType);
        EXPECT_EQ(0, entries[i].category);
        EXPECT_EQ(rows[i].eventId, entries[i].eventId);
        EXPECT_EQ(rows[i].number, entries[i].number);
        EXPECT_EQ(std::wstring(rows[i].text), entries[i].text);
    }
    // The whole "Running" record, byte for byte.
    EXPECT_EQ("5541120024000000040000000001"
              "02c0ffffffff"
              "520075006e006e0069006e0067000000",
              ToHex(entries[0].record));
}

TEST(ClientTest, WriteLogAnswersOtherThanSuccessGiveTheirResults)
{
    static const struct
    {
        const char* label;
        Testing::CoordinatorDouble::LogAnswer answer;
        int result;
    } rows[] = {
        {"error answer", Testing::CoordinatorDouble::LogAnswer::Error, ClientResult::ErrorAnswer},
        {"register answer", Testing::CoordinatorDouble::LogAnswer::WrongMessage,
         ClientResult::UnexpectedAnswer},
    };
    int rowNumber = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring name = PipeName(("-" + std::to_string(rowNumber++)).c_str());
        Testing::CoordinatorDouble coordinator(name, row.answer);
        Client client("Updater", name.c_str(), PatientIo);
        ASSERT_EQ(ClientResult::Success, client.Register());
        Testing::StdoutCapture capture;
        // An error answer gives 13, and an answer of the wrong type gives 19. Either way the
        // client stays registered.
        EXPECT_EQ(row.result, client.LogInformation(Unicode(L"Running")));
        // Unlike registration, a log entry's error answer prints nothing.
        EXPECT_EQ("", capture.Finish());
        EXPECT_EQ(Client::StateRegistered, StateOf(client));
    }
}

TEST(ClientTest, WriteLogWithTheCoordinatorAbsentGives12AndTracesTheMissingPipe)
{
    RecordingSink sink;
    Client client("Updater", PipeName().c_str(), PatientIo);
    // The state is forced to registered without any connection, so the entry goes straight to
    // opening the pipe.
    client.SetState(Client::StateRegistered);
    EXPECT_EQ(ClientResult::CannotConnect, client.LogInformation(Unicode(L"Running")));
    // A missing pipe leaves exactly one trace line.
    EXPECT_EQ("WARNING: Named Pipe does not exist!\r\n", sink.Text());
}

// The (restarted) coordinator saw one registration and these entries, in order, and the
// client counts itself registered.
void ExpectRegisteredOnceAndGot(Testing::CoordinatorDouble& coordinator, const Client& client,
                                const std::vector<std::wstring>& texts)
{
    std::vector<std::wstring> arrived;
    for (const Testing::CoordinatorDouble::Entry& entry : coordinator.Entries())
        arrived.push_back(entry.text);
    EXPECT_EQ(texts, arrived);
    EXPECT_EQ(1u, coordinator.Registrations());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

TEST(ClientTest, CoordinatorRestartedBetweenTwoEntriesLosesNeither)
{
    std::unique_ptr<Testing::CoordinatorDouble> coordinator(new Testing::CoordinatorDouble(PipeName()));
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    ASSERT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"one")));
    ASSERT_TRUE(coordinator->WaitForEntries(1, 10000));
    // The restart breaks the connection the client holds.
    coordinator.reset(new Testing::CoordinatorDouble(PipeName()));
    // The broken connection makes the client register with the new coordinator and send the entry
    // there; "one" is not sent again.
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"two")));
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"three")));
    ASSERT_TRUE(coordinator->WaitForEntries(2, 10000));
    ExpectRegisteredOnceAndGot(*coordinator, client, {L"two", L"three"});
}

TEST(ClientTest, NotInClientStateWhileRegisteredRegistersAgainAndResendsOnce)
{
    Testing::CoordinatorDouble coordinator(PipeName());
    Client client("Updater", PipeName().c_str(), PatientIo);
    // Registered as far as the client knows, on a connection the coordinator does not know.
    client.SetState(Client::StateRegistered);
    // The double refuses the entry from a client it does not know. The client then registers and
    // sends the entry again, once.
    EXPECT_EQ(ClientResult::Success, client.LogWarning(5, Unicode(L"y")));
    std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"y", entries[0].text);
    EXPECT_EQ(1u, coordinator.Registrations());
    // Sent, refused, registered, sent again: three requests, nothing more.
    EXPECT_EQ(3u, coordinator.Requests().size());
}

TEST(ClientTest, CoordinatorGoneForGoodGivesTheSecondFailure)
{
    RecordingSink sink;
    std::unique_ptr<Testing::CoordinatorDouble> coordinator(new Testing::CoordinatorDouble(PipeName()));
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    coordinator.reset();
    EXPECT_EQ(ClientResult::CannotConnect, client.LogInformation(Unicode(L"lost")));
    // The trace shows the failed write, the attempt to register again and the missing pipe, in
    // that order.
    EXPECT_NE(std::string::npos, sink.Text().find("ERROR: WriteFile() failed\r\nRegister()\r\n"
                                                  "WARNING: Named Pipe does not exist!\r\n"))
        << sink.Text();
    // The failed attempt to register again leaves the state at none.
    EXPECT_EQ(Client::StateNone, StateOf(client));
}

// How often the client's trace shows a registration begun.
size_t RegistrationsTraced(const std::string& trace)
{
    size_t count = 0;
    // The search resumes one character past each match, so every occurrence is counted once.
    for (size_t at = trace.find("Register()\r\n"); at != std::string::npos;
         at = trace.find("Register()\r\n", at + 1))
        ++count;
    return count;
}

TEST(ClientTest, EntryAfterACoordinatorOutageIsDeliveredOnceItIsBack)
{
    RecordingSink sink;
    std::unique_ptr<Testing::CoordinatorDouble> coordinator(new Testing::CoordinatorDouble(PipeName()));
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    ASSERT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"before")));
    // Stopped, and not back yet: the entries of the downtime are lost and say so, each
    // after one try to register again.
    coordinator.reset();
    const size_t registeredBefore = RegistrationsTraced(sink.Text());
    EXPECT_EQ(ClientResult::CannotConnect, client.LogInformation(Unicode(L"down 1")));
    EXPECT_EQ(ClientResult::CannotConnect, client.LogInformation(Unicode(L"down 2")));
    EXPECT_EQ(ClientResult::CannotConnect, client.LogError(5, Unicode(L"down 3")));
    // Each of the three entries tried to register exactly once.
    EXPECT_EQ(registeredBefore + 3, RegistrationsTraced(sink.Text())) << sink.Text();
    EXPECT_EQ(Client::StateNone, StateOf(client));

    coordinator.reset(new Testing::CoordinatorDouble(PipeName()));
    // Unlike the client in the next test, this one had registered before, so at state none an
    // entry still registers again and is sent.
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"back")));
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"still")));
    ExpectRegisteredOnceAndGot(*coordinator, client, {L"back", L"still"});
}

TEST(ClientTest, ClientWhoseRegistrationFailedStillGets9AndSendsNothing)
{
    RecordingSink sink;
    Client client("Updater", PipeName().c_str(), PatientIo);
    // Never registered: the coordinator was not there when it tried.
    ASSERT_EQ(ClientResult::CannotConnect, client.Register());
    Testing::CoordinatorDouble coordinator(PipeName());
    // This client never registered, so even with a coordinator present it is refused with 9 and
    // sends nothing.
    EXPECT_EQ(ClientResult::WrongState, client.LogInformation(Unicode(L"x")));
    EXPECT_EQ(ClientResult::WrongState, client.LogWarning(1, Unicode(L"y")));
    EXPECT_EQ(0u, coordinator.Requests().size());
    EXPECT_EQ(1u, RegistrationsTraced(sink.Text()));
    EXPECT_EQ(Client::StateNone, StateOf(client));
}

TEST(ClientTest, RegistrationAnsweredWithAnErrorWhenRegisteringAgainIsTriedAgainByTheNextEntry)
{
    // The restarted coordinator refuses the first registration, then accepts.
    const std::vector<uint8_t> refused = Encipher(Tollbeck::ErrorResponseMessage(3, L"busy"));
    std::unique_ptr<Testing::CoordinatorDouble> coordinator(new Testing::CoordinatorDouble(PipeName()));
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    coordinator.reset();
    size_t registrations = 0;
    // Counts registration requests: the first is refused, later ones get status 2, and every other
    // request is answered with success.
    ScriptedPipeServer restarted(PipeName(), [&](size_t, const std::vector<uint8_t>& cipher) {
        const std::vector<uint8_t> plain = Decipher(cipher);
        if (Tollbeck::GetRecordType(plain.data()) == Tollbeck::MessageType::RegisterClientRequest)
            return PipeReply::Answer(
                ++registrations == 1 ? refused : Encipher(Tollbeck::RegisterClientResponseMessage(2, 0)));
        return PipeReply::Answer(Encipher(Tollbeck::SuccessResponseMessage()));
    });
    Testing::StdoutCapture capture;
    EXPECT_EQ(ClientResult::ErrorAnswer, client.LogInformation(Unicode(L"refused")));
    // The refusal while registering again is printed as a registration error is, and the entry
    // gives 13.
    EXPECT_EQ("ERR-3 ", capture.Finish());
    EXPECT_EQ(Client::StateNone, StateOf(client));
    // The next entry registers again and this time gets through.
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"accepted")));
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

namespace {

// Takes the client's exchange lock, says so, and waits to be terminated holding it.
struct LockHolder
{
    Client* client;
    Core::ManualResetEvent holding{false};
    Core::ManualResetEvent never{false};
};

DWORD WINAPI HoldTheExchangeLock(void* parameter)
{
    LockHolder* holder = static_cast<LockHolder*>(parameter);
    // Holds the connector's exchange lock until the thread is terminated; the event "never" is
    // never set, and the 60-second wait only bounds the thread's life.
    Tollbeck::ServiceConnector::ExchangeLock lock(*holder->client->GetConnector());
    holder->holding.Set();
    holder->never.WaitOne(60000);
    return 0;
}

struct Writer
{
    Client* client;
    int result = -1;
};

DWORD WINAPI WriteOneEntry(void* parameter)
{
    Writer* writer = static_cast<Writer*>(parameter);
    writer->result = writer->client->LogInformation(Unicode(L"after"));
    return 0;
}

}  // namespace

TEST(ClientTest, ThreadTerminatedHoldingTheExchangeLockDoesNotBlockLaterEntries)
{
    Testing::CoordinatorDouble coordinator(PipeName());
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    LockHolder holder;
    holder.client = &client;
    HANDLE holding = CreateThread(nullptr, 0, HoldTheExchangeLock, &holder, 0, nullptr);
    ASSERT_NE(nullptr, holding);
    ASSERT_TRUE(holder.holding.WaitOne(10000));
    // The thread ends without releasing the lock; the writer below must still get through.
    TerminateThread(holding, 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(holding, 10000));
    CloseHandle(holding);

    // On a thread of its own, so a lock held for ever fails the test instead of hanging it.
    Writer writer;
    writer.client = &client;
    HANDLE writing = CreateThread(nullptr, 0, WriteOneEntry, &writer, 0, nullptr);
    ASSERT_NE(nullptr, writing);
    // The 30-second bound turns a lock held forever into a failed test instead of a hung run.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(writing, 30000))
        << "the log write is still waiting for the lock";
    CloseHandle(writing);
    EXPECT_EQ(ClientResult::Success, writer.result);
    std::vector<Testing::CoordinatorDouble::Entry> entries = coordinator.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(L"after", entries[0].text);
}

namespace {

struct Registrar
{
    Client* client;
    int result = -1;
};

DWORD WINAPI RegisterOnce(void* parameter)
{
    Registrar* registrar = static_cast<Registrar*>(parameter);
    registrar->result = registrar->client->Register();
    return 0;
}

}  // namespace

TEST(ClientTest, ThreadTerminatedInsideRegisterLeavesTheClientFreeToRegister)
{
    Testing::CoordinatorDouble coordinator(PipeName());
    // The coordinator keeps registration answers back until released, so the thread below stays
    // waiting for its answer in the registering state.
    coordinator.HoldRegistrations();
    Client client("Service", PipeName().c_str(), PatientIo);
    Registrar cut{&client};
    HANDLE registering = CreateThread(nullptr, 0, RegisterOnce, &cut, 0, nullptr);
    ASSERT_NE(nullptr, registering);
    // Ended while it waits for the answer, the state at registering.
    ASSERT_TRUE(coordinator.WaitForRequests(1, 10000));
    EXPECT_EQ(Client::StateRegistering, StateOf(client));
    ClientTesting::LetItWaitBeforeItIsEnded();
    // Cut while the answer is still held; the coordinator has already seen one registration.
    TerminateThread(registering, 1);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(registering, 10000));
    CloseHandle(registering);
    // The held answer belongs to the cut thread's connection only.
    coordinator.ReleaseRegistrations();

    Registrar next{&client};
    HANDLE again = CreateThread(nullptr, 0, RegisterOnce, &next, 0, nullptr);
    ASSERT_NE(nullptr, again);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(again, 30000)) << "the registration still waits";
    CloseHandle(again);
    EXPECT_EQ(ClientResult::Success, next.result);
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
    // On a new connection: the cut one's answer was never taken for this one.
    EXPECT_EQ(2u, coordinator.Registrations());
    EXPECT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"after")));
    // The new registration lets an entry through, and it arrives once.
    ASSERT_EQ(1u, coordinator.Entries().size());
}

namespace {

// Writes entries "<prefix><n>" one after the other until told to stop (or the limit), and
// keeps each result.
struct SeriesWriter
{
    Client* client;
    std::wstring prefix;
    volatile LONG* stop;
    std::vector<int> results;
};

DWORD WINAPI WriteSeries(void* parameter)
{
    const int Limit = 5000;
    SeriesWriter* writer = static_cast<SeriesWriter*>(parameter);
    // Stops at the flag or after 5000 entries. results[i] is the result for the entry prefix + i.
    for (int i = 0; i < Limit && *writer->stop == 0; ++i) {
        const std::wstring text = writer->prefix + std::to_wstring(i);
        writer->results.push_back(writer->client->LogInformation(Unicode(text.c_str())));
    }
    return 0;
}

}  // namespace

TEST(ClientTest, TwoWritersThroughCoordinatorRestartsLoseNoEntryAndSendNoneTwice)
{
    const int Restarts = 5;
    std::vector<std::unique_ptr<Testing::CoordinatorDouble>> coordinators;
    coordinators.emplace_back(new Testing::CoordinatorDouble(PipeName()));
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());

    volatile LONG stop = 0;
    SeriesWriter writers[2] = {{&client, L"a", &stop, {}}, {&client, L"b", &stop, {}}};
    HANDLE threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = CreateThread(nullptr, 0, WriteSeries, &writers[i], 0, nullptr);
        ASSERT_NE(nullptr, threads[i]);
    }
    // Each restart comes while both write, once the running coordinator has some entries: a
    // new one on the name, then the old one stops, breaking the connection under the writers.
    for (int restart = 0; restart < Restarts; ++restart) {
        // Each restart waits until the running coordinator has 20 entries, so it happens while
        // both threads are writing.
        EXPECT_TRUE(coordinators.back()->WaitForEntries(20, 30000));
        coordinators.emplace_back(new Testing::CoordinatorDouble(PipeName()));
        coordinators[coordinators.size() - 2]->Stop();
    }
    EXPECT_TRUE(coordinators.back()->WaitForEntries(20, 30000));
    // InterlockedExchange stores the flag so the writers' loops see it and stop.
    InterlockedExchange(&stop, 1);
    ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForMultipleObjects(2, threads, TRUE, 60000));
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);

    std::map<std::wstring, int> arrived;
    // Entries are tallied across all coordinators, since an entry may have gone to any of them.
    for (const auto& coordinator : coordinators)
        for (const Testing::CoordinatorDouble::Entry& entry : coordinator->Entries())
            ++arrived[entry.text];
    for (const SeriesWriter& writer : writers) {
        for (size_t i = 0; i < writer.results.size(); ++i) {
            const std::wstring text = writer.prefix + std::to_wstring(i);
            SCOPED_TRACE(std::string(text.begin(), text.end()));
            // Never refused as unregistered while the other writer registers again. An entry
            // whose request was in the pipe when its coordinator stopped is lost with it (17),
            // and a failure of the new connection too is given back as it is; neither is
            // ever sent twice.
            EXPECT_NE(ClientResult::WrongState, writer.results[i]);
            if (writer.results[i] == ClientResult::Success) {
                EXPECT_EQ(1, arrived[text]);
            }
            // At most once, whatever the result: no entry is sent twice.
            EXPECT_GE(1, arrived[text]);
        }
    }
    // One coordinator at the start plus five restarts makes six.
    EXPECT_EQ(static_cast<size_t>(Restarts + 1), coordinators.size());
    EXPECT_EQ(Client::StateRegistered, StateOf(client));
}

TEST(ClientTest, WriterArrivingWhileAnotherRegistersAgainWaitsAndSendsOnce)
{
    std::unique_ptr<Testing::CoordinatorDouble> first(new Testing::CoordinatorDouble(PipeName()));
    Client client("Updater", PipeName().c_str(), PatientIo);
    ASSERT_EQ(ClientResult::Success, client.Register());
    ASSERT_EQ(ClientResult::Success, client.LogInformation(Unicode(L"one")));
    // The restart: the new coordinator keeps the registration that will come waiting.
    Testing::CoordinatorDouble restarted(PipeName());
    // The registration is held, so the first writer stays inside its attempt to register again
    // while the second arrives.
    restarted.HoldRegistrations();
    first->Stop();

    // The first writer finds the connection broken and registers again, held there.
    Writer again{&client};
    HANDLE registering = CreateThread(nullptr, 0, WriteOneEntry, &again, 0, nullptr);
    ASSERT_NE(nullptr, registering);
    ASSERT_TRUE(restarted.WaitForRequests(1, 10000));
    // A second writer comes meanwhile: it must wait for the registration, not be refused.
    Writer arriving{&client};
    HANDLE writing = CreateThread(nullptr, 0, WriteOneEntry, &arriving, 0, nullptr);
    ASSERT_NE(nullptr, writing);
    // If the second writer ends within 300 ms, it must not have been refused with 9. If it is
    // still running, it is waiting, which is what the test wants.
    if (WaitForSingleObject(writing, 300) == WAIT_OBJECT_0) {
        EXPECT_NE(ClientResult::WrongState, arriving.result) << "refused while the other writer registers";
    }
    restarted.ReleaseRegistrations();
    HANDLE both[2] = {registering, writing};
    EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForMultipleObjects(2, both, TRUE, 30000));
    CloseHandle(registering);
    CloseHandle(writing);

    EXPECT_EQ(ClientResult::Success, again.result);
    EXPECT_EQ(ClientResult::Success, arriving.result);
    // Both entries went through one registration: the second writer did not register again.
    EXPECT_EQ(1u, restarted.Registrations());
    std::vector<Testing::CoordinatorDouble::Entry> entries = restarted.Entries();
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(L"after", entries[0].text);
    EXPECT_EQ(L"after", entries[1].text);
    // The stopped coordinator kept only "one".
    EXPECT_EQ(1u, first->Entries().size());
}

TEST(ClientTest, ThreadsLoggingThroughOneClientTakeTurnsInArrivalOrder)
{
    // How long each entry holds the pipe: the longest wait is measured against threads x this.
    const DWORD ExchangeTime = 20;
    const int EntriesPerThread = 5;
    for (int threads : {8, 16, 32}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::wstring name = PipeName(("-" + std::to_string(threads)).c_str());
        std::mutex arrivedLock;
        std::vector<int> arrived;  // the writer of each entry, in the order the entries came
        // The entry's text is the writer's number, so arrived records which writer each entry came
        // from. Registration requests get status 2, and every exchange is held for ExchangeTime.
        ScriptedPipeServer server(name, [&](size_t, const std::vector<uint8_t>& cipher) {
            const std::vector<uint8_t> plain = Decipher(cipher);
            if (plain.size() >= Tollbeck::RecordHeaderSize &&
                Tollbeck::GetRecordType(plain.data()) == Tollbeck::MessageType::RegisterClientRequest)
                return PipeReply::Answer(Encipher(Tollbeck::RegisterClientResponseMessage(2, 0)));
            Tollbeck::WriteLogRequestMessage entry;
            if (entry.FromRecord(plain.data(), static_cast<uint32_t>(plain.size()))) {
                const Core::UnicodeString text = entry.GetText();
                std::lock_guard<std::mutex> guard(arrivedLock);
                // Null text records -1, which fails the range check below.
                arrived.push_back(text.data != nullptr ? std::stoi(std::wstring(text.data)) : -1);
            }
            Sleep(ExchangeTime);  // the exchange's length, not a wait for anything
            return PipeReply::Answer(Encipher(Tollbeck::SuccessResponseMessage()));
        });
        Client client("Updater", name.c_str(), PatientIo);
        ASSERT_EQ(ClientResult::Success, client.Register());

        // All writers wait on one event, so they start together and compete for the pipe from the
        // first entry on.
        Core::ManualResetEvent start(false);
        std::vector<ULONGLONG> longestWait(threads, 0);
        std::vector<int> failed(threads, 0);
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&, t] {
                start.WaitOne(60000);
                const std::wstring text = std::to_wstring(t);
                for (int i = 0; i < EntriesPerThread; ++i) {
                    const ULONGLONG begun = GetTickCount64();
                    if (client.LogInformation(Unicode(text.c_str())) != ClientResult::Success)
                        ++failed[t];
                    // Each writer keeps the longest time one of its entries took, waiting
                    // included.
                    longestWait[t] = std::max(longestWait[t], GetTickCount64() - begun);
                }
            });
        }
        const ULONGLONG begun = GetTickCount64();
        start.Set();
        for (std::thread& writer : writers)
            writer.join();

        // An exchange as it took here: the answer held back and the pipe's round trip.
        const double exchange = static_cast<double>(GetTickCount64() - begun) / (threads * EntriesPerThread);
        const ULONGLONG longest = *std::max_element(longestWait.begin(), longestWait.end());
        printf("%d threads, answers held %lu ms, %.1f ms an exchange: longest wait %llu ms, %.1f exchanges\n",
               threads, static_cast<unsigned long>(ExchangeTime), exchange,
               static_cast<unsigned long long>(longest), longest / exchange);
        for (int t = 0; t < threads; ++t)
            EXPECT_EQ(0, failed[t]) << "writer " << t;
        std::lock_guard<std::mutex> guard(arrivedLock);
        ASSERT_EQ(static_cast<size_t>(threads * EntriesPerThread), arrived.size());
        // In arrival order no writer gets ahead of another by more than the turn it is on and
        // one more (the slack for a writer the system was slow to run between two entries).
        std::vector<int> turns(threads, 0);
        for (size_t at = 0; at < arrived.size(); ++at) {
            const int writer = arrived[at];
            ASSERT_TRUE(writer >= 0 && writer < threads) << "entry " << at;
            ++turns[writer];
            const int fewest = *std::min_element(turns.begin(), turns.end());
            // Example: with turns at {4, 1, 2, …}, fewest is 1 and 4 > 1 + 2 fails. A writer at 3
            // with fewest 1 passes.
            ASSERT_LE(turns[writer], fewest + 2)
                << "entry " << at << ": writer " << writer << " had its turn " << turns[writer]
                << " while another had had " << fewest;
        }
    }
}
