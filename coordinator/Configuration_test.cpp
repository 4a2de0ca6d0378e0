/*
 * Tests drive Configuration only through its public calls, against real files in a scratch folder
 * named after each test and a scratch registry key that supplies "DefaultsServer".
 * ConfigurationTest covers loading, lookups and saves of files the test writes.
 * ConfigurationDownloadTest also finds a local web service and points the settings at it, so Load
 * falls through to DownloadDefaults. Results are checked through the file's bytes, captured
 * stdout, the "Service.log" trace and recorded event log entries. Most tests are tables: each row
 * gets a new store over the same path, under SCOPED_TRACE.
 */
#include "coordinator/Configuration.h"

#include "core/win32/Windows.h"

#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coordinator/ServiceLog.h"
#include "core/Collection.h"
#include "core/Uri.h"
#include "core/win32/ScopedHandle.h"
#include "core/xml/XmlDocument.h"
#include "testing/AesBase64.h"
#include "testing/CoreStringText.h"
#include "testing/FileBytes.h"
#include "testing/RecordedEventLog.h"
#include "testing/ScratchEventSource.h"
#include "testing/ScratchFolder.h"
#include "testing/ScratchRegistryKey.h"
#include "testing/StdoutCapture.h"
#include "testing/SystemMessage.h"
#include "testing/WatchedRuns.h"
#include "testing/WebServiceStandIn.h"
#include "testing/WinInetMessage.h"

namespace Tollbeck {
namespace Service {
namespace {

using Testing::CoreStringText;
using Testing::ReadFileBytes;
using Testing::WebServiceStandIn;
using Testing::WriteFileBytes;

// These must equal the store's own key and IV, so that Testing::AesBase64 decrypts what Save wrote
// and encrypts what Load can read.
const char FileKey[] = "8d2b6e4f0a1c3e5d7f9b2a4c6e8d0f13";
const char FileIV[] = "57a9c1e3f5b7d9021a3c5e7f9b1d3f24";

// The reference configuration and its encrypted form as openssl writes it:
// openssl enc -aes-128-cbc -K <key> -iv <iv> -base64 -A
const char ReferenceMarkup[] = "<Configuration><ServerGroups preferred=\"Main\"><Group id=\"Main\"><Server "
                               "id=\"Login\">http://127.0.0.1:8080/login</Server></Group></ServerGroups></"
                               "Configuration>";
// Save is expected to reproduce this text byte for byte after loading it. That holds only while
// the XML library writes ReferenceMarkup back unchanged and the cipher, key, IV and single-line
// Base64 all agree with openssl's.
const char ReferenceEncrypted[] = "ULE11xGjQ7Zxkeo0/WXKMMWUYitsTwK9Te1cvWU8/"
                                  "VpFwRNBK63MQ9WdFjlQiG+wFEvpeqGSbpzzmFLQVDpfnlsOmz2DFMsfEihEpxWqar8XF+"
                                  "6n7YOjWvAoSqdwx2hCPV9MUfYaAOC4oBEebiP0bpgo0knrxowRfnKiw2sONbfzjzhAm0p6LpPO"
                                  "RqKeCCuNL1u12EvTlbplp0cAUpxCSg==";

// Only attributes are asked for, so a folder counts as existing too; the tests use this for the
// file, its backups and a ".new" folder.
bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A null pointer becomes "(none)", so a row that expects no URL compares as a string, just as one
// that expects a URL does.
std::string UrlText(const std::unique_ptr<Core::Uri>& uri)
{
    return uri ? CoreStringText(uri->ToString()) : std::string("(none)");
}

// The markup this library writes for a document given as text.
std::string WrittenMarkup(const std::string& text)
{
    // A round trip through Core::Xml gives the exact bytes a plain save writes. For example,
    // "<Group id=\"A\"/>" comes back as "<Group id=\"A\" />".
    Core::Xml::XmlDocument document;
    EXPECT_TRUE(document.LoadXml(text.c_str()));
    Core::String markup;
    document.WriteTo(markup);
    return CoreStringText(markup);
}

// A store over a file in a scratch folder, reading "DefaultsServer" from a scratch key.
class ConfigurationTest : public ::testing::Test
{
protected:
    // The initializers run in the order the members are declared. folder and settingsKey come
    // first, because path and settings are built from them.
    ConfigurationTest()
        : folder(TestName()), settingsKey(TestName()), path(folder.Child("Vantrel.Config")),
          settings(HKEY_CURRENT_USER, settingsKey.SubKeyPath().c_str())
    {
    }

    // Valid only while a test runs, which is always the case in a fixture's constructor.
    static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

    // The size counts the terminating zero of the REG_SZ text. An ASSERT in a helper returns only
    // from the helper, so the test itself goes on after a failed Put.
    void SetDefaultsServer(const std::string& host)
    {
        ASSERT_TRUE(
            settingsKey.Put("DefaultsServer", REG_SZ, host.c_str(), static_cast<DWORD>(host.size() + 1)));
    }

    // No cancel event is passed, so a download through this store ends only at DownloadTimeout, at
    // MaxDefaultsLength or on a transport error.
    std::unique_ptr<Configuration> Make(ServiceLog* log = nullptr)
    {
        return std::unique_ptr<Configuration>(new Configuration(path.c_str(), log, settings));
    }

    // Member order matters here: see the constructor.
    Testing::ScratchFolder folder;
    Testing::ScratchRegistryKey settingsKey;
    const std::string path;
    SettingsKey settings;
};

// The rows cover several cases: fallback to the first group when "preferred" is absent or unknown,
// ids matched ignoring case, the first of two matching servers, the exact element name "Server",
// empty server text, no ServerGroups, and text that Uri::TryCreate refuses.
TEST_F(ConfigurationTest, ReadUrlTable)
{
    struct Row
    {
        const char* label;
        const char* markup;
        int32_t result;
        const char* url;
    };
    // In the letter-case row, "backup" finds group "BACKUP" and server "login" answers "Login". In
    // the lower-case "server" row the element name itself must match exactly, so nothing is found.
    const Row rows[] = {
        {"preferred absent: the first group",
         "<Configuration><ServerGroups><Group id=\"A\"><Server "
         "id=\"Login\">http://a.example/login</Server></Group>"
         "<Group id=\"B\"><Server "
         "id=\"Login\">http://b.example/login</Server></Group></ServerGroups></Configuration>",
         1, "http://a.example/login"},
        {"preferred names no group: the first group",
         "<Configuration><ServerGroups preferred=\"Zed\"><Group id=\"A\"><Server "
         "id=\"Login\">http://a.example/"
         "</Server></Group><Group id=\"B\"><Server "
         "id=\"Login\">http://b.example/</Server></Group></ServerGroups>"
         "</Configuration>",
         1, "http://a.example/"},
        {"preferred in another letter case",
         "<Configuration><ServerGroups preferred=\"backup\"><Group id=\"A\"><Server "
         "id=\"Login\">http://a.example/"
         "</Server></Group><Group id=\"BACKUP\"><Server id=\"login\">http://b.example/</Server></Group>"
         "</ServerGroups></Configuration>",
         1, "http://b.example/"},
        {"two Login servers: the first",
         "<Configuration><ServerGroups preferred=\"A\"><Group id=\"A\"><Server id=\"Other\">http://o.example/"
         "</Server><Server id=\"Login\">http://first.example/</Server><Server "
         "id=\"Login\">http://second.example/"
         "</Server></Group></ServerGroups></Configuration>",
         1, "http://first.example/"},
        {"server element in lower case",
         "<Configuration><ServerGroups preferred=\"A\"><Group id=\"A\"><server id=\"Login\">http://a.example/"
         "</server></Group></ServerGroups></Configuration>",
         0, nullptr},
        {"empty Login server",
         "<Configuration><ServerGroups preferred=\"A\"><Group id=\"A\"><Server id=\"Login\"/></Group>"
         "</ServerGroups></Configuration>",
         0, nullptr},
        {"no ServerGroups", "<Configuration><Groups><Group id=\"A\"/></Groups></Configuration>", 0, nullptr},
        {"no Login server",
         "<Configuration><ServerGroups preferred=\"A\"><Group id=\"A\"><Server id=\"Other\">http://a.example/"
         "</Server></Group></ServerGroups></Configuration>",
         0, nullptr},
        {"text that is no URL",
         "<Configuration><ServerGroups><Group id=\"A\"><Server id=\"Login\">not a url</Server></Group>"
         "</ServerGroups></Configuration>",
         0, nullptr},
    };
    // Every row overwrites the same file and builds a new store, so no preference set in memory
    // carries over to the next row.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WriteFileBytes(path, row.markup);
        auto store = Make();
        // No DefaultsServer is set in this fixture. If the plain load failed, Load would try the
        // built-in host, which never resolves, and return 0.
        ASSERT_EQ(1, store->Load());
        EXPECT_FALSE(store->IsEncrypted());
        std::unique_ptr<Core::Uri> uri;
        // A failing row must leave uri untouched, so UrlText gives "(none)".
        EXPECT_EQ(row.result, store->ReadUrl("Login", uri));
        EXPECT_EQ(row.url != nullptr ? row.url : "(none)", UrlText(uri));
        // Lookups change the document in memory only.
        EXPECT_EQ(row.markup, ReadFileBytes(path));
    }
}

// ReadUrl prints with printf. The capture is started after Load, so only the ReadUrl line is seen.
TEST_F(ConfigurationTest, ReadUrlPrintsTheServerId)
{
    WriteFileBytes(path, ReferenceMarkup);
    auto store = Make();
    ASSERT_EQ(1, store->Load());
    // Started before ReadUrl, and finished only after it.
    Testing::StdoutCapture capture;
    std::unique_ptr<Core::Uri> uri;
    store->ReadUrl("Login", uri);
    EXPECT_EQ("Configuration::ReadUrl: Login\r\n", capture.Finish());
}

// GetGroupIds starts at the first "Group" and takes every element after it, whatever its name.
// "Other" comes before that Group and is skipped. The comment is not an element. "Mirror" counts,
// and the id-less Group gives an empty string. The result is "A", "M", "", "B".
TEST_F(ConfigurationTest, GroupIdsStartAtTheFirstGroupAndTakeEveryElementAfterIt)
{
    WriteFileBytes(
        path, "<Configuration><ServerGroups><Other id=\"x\"/><Group id=\"A\"/><!-- c --><Mirror id=\"M\"/>"
              "<Group/><Group id=\"B\"/></ServerGroups></Configuration>");
    auto store = Make();
    ASSERT_EQ(1, store->Load());
    Core::Collection<Core::String> ids;
    EXPECT_EQ(1, store->GetGroupIds(ids));
    std::vector<std::string> texts;
    for (Core::Collection<Core::String>::Enumerator id(ids); id.HasCurrent(); id.MoveNext())
        texts.push_back(CoreStringText(id.Current()));
    EXPECT_EQ((std::vector<std::string>{"A", "M", "", "B"}), texts);
}

// IsGroupId ignores case, so "BACKUP" is accepted for the group "Backup", and it is stored as
// spelled. An unknown id returns 0 and leaves the earlier preference.
TEST_F(ConfigurationTest, PreferredGroupIsSetOnlyToAListedIdAsSpelled)
{
    WriteFileBytes(path,
                   "<Configuration><ServerGroups><Group id=\"Main\"/><Group id=\"Backup\"/></ServerGroups>"
                   "</Configuration>");
    auto store = Make();
    ASSERT_EQ(1, store->Load());
    Core::String preferred;
    EXPECT_EQ(1, store->GetPreferredGroup(preferred));
    EXPECT_EQ("Main", CoreStringText(preferred));
    EXPECT_EQ(1, store->SetPreferredGroup("BACKUP"));
    EXPECT_EQ(1, store->GetPreferredGroup(preferred));
    EXPECT_EQ("BACKUP", CoreStringText(preferred));
    EXPECT_EQ(0, store->SetPreferredGroup("Elsewhere"));
    EXPECT_EQ(1, store->GetPreferredGroup(preferred));
    EXPECT_EQ("BACKUP", CoreStringText(preferred));

    Core::Collection<Core::String> none;
    // "<Configuration/>" loads as a configuration with no ServerGroups. Both preference calls
    // return 0, while GetGroupIds still returns 1 and adds nothing.
    WriteFileBytes(path, "<Configuration/>");
    auto empty = Make();
    ASSERT_EQ(1, empty->Load());
    EXPECT_EQ(0, empty->GetPreferredGroup(preferred));
    EXPECT_EQ(0, empty->SetPreferredGroup("Main"));
    EXPECT_EQ(1, empty->GetGroupIds(none));
    EXPECT_EQ(0, none.Count());
}

// openssl writes one line. Load must skip the CR, LF and spaces placed inside or after the Base64.
// Save then writes one unbroken line again.
TEST_F(ConfigurationTest, EncryptedFileLoadsWithLineBreaksAndSavesAsOpensslWrites)
{
    std::string broken(ReferenceEncrypted);
    // One row has a CRLF after 64 characters. Another has a LF with indentation at 100, plus a
    // trailing CRLF.
    broken.insert(64, "\r\n");
    std::string spread(ReferenceEncrypted);
    spread.insert(100, "\n  ");
    spread += "\r\n";
    const std::string texts[] = {ReferenceEncrypted, broken, spread};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        WriteFileBytes(path, text);
        auto store = Make();
        ASSERT_EQ(1, store->Load());
        EXPECT_TRUE(store->IsEncrypted());
        std::unique_ptr<Core::Uri> uri;
        EXPECT_EQ(1, store->ReadUrl("Login", uri));
        EXPECT_EQ("http://127.0.0.1:8080/login", UrlText(uri));
        // CBC with a fixed key and IV is deterministic. Re-encrypting the same written markup
        // therefore gives the reference text exactly.
        EXPECT_EQ(1, store->Save());
        EXPECT_EQ(ReferenceEncrypted, ReadFileBytes(path));
    }
}

// Load leaves encrypted at 0 for a plain file, so Save writes markup, with the library's space
// before "/>". A second store then loads it as plain again.
TEST_F(ConfigurationTest, PlainFileStaysPlainWhenSaved)
{
    WriteFileBytes(path, "<Configuration><ServerGroups preferred=\"A\"><Group id=\"A\"/><Group id=\"B\"/>"
                         "</ServerGroups></Configuration>");
    auto store = Make();
    ASSERT_EQ(1, store->Load());
    ASSERT_EQ(1, store->SetPreferredGroup("B"));
    EXPECT_EQ(1, store->Save());
    EXPECT_EQ(
        "<Configuration><ServerGroups preferred=\"B\"><Group id=\"A\" /><Group id=\"B\" /></ServerGroups>"
        "</Configuration>",
        ReadFileBytes(path));
    auto again = Make();
    EXPECT_EQ(1, again->Load());
    EXPECT_FALSE(again->IsEncrypted());
}

// A store never loaded has a document with no first child. Save returns 0 before writing anything,
// so it creates no file and leaves "kept" as it is.
TEST_F(ConfigurationTest, SavingAnEmptyDocumentWritesNothing)
{
    auto store = Make();
    EXPECT_EQ(0, store->Save());
    EXPECT_FALSE(Exists(path));
    WriteFileBytes(path, "kept");
    EXPECT_EQ(0, store->Save());
    EXPECT_EQ("kept", ReadFileBytes(path));
}

// With no value in the key the built-in host is used. A value with a port goes into the URL just
// as stored.
TEST_F(ConfigurationTest, DefaultsUrlTakesTheHostFromTheSettings)
{
    auto store = Make();
    // The scratch key is empty at this point, so DefaultsUrl falls back to the built-in host.
    EXPECT_EQ("http://defaults.vantrel.invalid/defaults/config.xml", CoreStringText(store->DefaultsUrl()));
    SetDefaultsServer("127.0.0.1:8080");
    EXPECT_EQ("http://127.0.0.1:8080/defaults/config.xml", CoreStringText(store->DefaultsUrl()));
}

// The same store against the web-service stand-in's "/defaults/config.xml".
class ConfigurationDownloadTest : public ConfigurationTest
{
protected:
    // SetUp runs after the fixture's constructor, so the scratch key exists here. Without a local
    // web service the test stops, giving why.
    void SetUp() override
    {
        found = WebServiceStandIn::Find(port, why);
        ASSERT_TRUE(found) << why;
        SetDefaultsServer("127.0.0.1:" + std::to_string(port));
    }

    // DownloadDefaults parses the answer and Save writes it again. Comparing with the library's
    // written form therefore does not depend on how the server spaces its text.
    std::string ServedMarkup() const
    {
        return WrittenMarkup(
            "<Configuration><ServerGroups preferred=\"Main\"><Group id=\"Main\"><Server id=\"Login\">"
            "http://127.0.0.1:" +
            std::to_string(port) + "/login</Server></Group></ServerGroups></Configuration>");
    }

    // The file holds the served configuration, encrypted.
    void ExpectServedDefaultsStored()
    {
        // The file is decrypted with the same key and IV as the store. A decrypt that fails prints
        // the bytes that were found.
        std::string plain;
        ASSERT_TRUE(Testing::AesBase64::Decrypt(ReadFileBytes(path), FileKey, FileIV, plain))
            << ReadFileBytes(path);
        EXPECT_EQ(ServedMarkup(), plain);
        // Save's Base64 encoder is made without line breaks, so the whole file is one line.
        EXPECT_EQ(std::string::npos, ReadFileBytes(path).find_first_of("\r\n"));
    }

    bool found = false;
    int port = 0;
    std::string why;
};

// With no file, Load skips both parses and goes straight to the download. No backup is made
// because Exists(path) is false.
TEST_F(ConfigurationDownloadTest, MissingFileIsReplacedByTheDefaultsStoredEncrypted)
{
    auto store = Make();
    EXPECT_EQ(1, store->Load());
    EXPECT_TRUE(store->IsEncrypted());
    ExpectServedDefaultsStored();
    // The backup step runs only for a file that exists.
    EXPECT_FALSE(Exists(path + ".bak"));
    std::unique_ptr<Core::Uri> uri;
    EXPECT_EQ(1, store->ReadUrl("Login", uri));
    EXPECT_EQ("http://127.0.0.1:" + std::to_string(port) + "/login", UrlText(uri));

    // What was stored loads again as it is.
    auto again = Make();
    EXPECT_EQ(1, again->Load());
    EXPECT_TRUE(again->IsEncrypted());
}

// Each row fails both the plain and the encrypted load. Load prints the message, copies the old
// bytes aside, then saves the downloaded defaults encrypted.
TEST_F(ConfigurationDownloadTest, FileThatDoesNotLoadIsKeptAsBackupAndReplaced)
{
    struct Row
    {
        const char* label;
        std::string bytes;
    };
    const std::string encrypted(ReferenceEncrypted);
    const std::string markup(ReferenceMarkup);
    // The damage ranges over several kinds: not a whole document, Base64 or cipher text that does
    // not decode, markup that decrypts but does not parse, an empty file, and a whole document
    // whose root is not "Configuration".
    const Row rows[] = {
        {"text before the root", "text<Configuration><ServerGroups/></Configuration>"},
        {"two roots", "<Configuration/><Configuration/>"},
        {"junk Base64", "!!!! this is $$ not base64 at all ????"},
        {"encrypted markup that does not load",
         Testing::AesBase64::Encrypt("<Configuration><cut", FileKey, FileIV)},
        {"empty", ""},
        {"plain with another root", "<Settings><ServerGroups/></Settings>"},
        {"plain, only a declaration and a comment", "<?xml version=\"1.0\"?><!-- nothing -->"},
        {"encrypted with another root", Testing::AesBase64::Encrypt("<Settings/>", FileKey, FileIV)},
        {"encrypted, cut short", encrypted.substr(0, encrypted.size() / 2)},
        {"plain, cut short", markup.substr(0, markup.size() / 2)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WriteFileBytes(path, row.bytes);
        // Deleting ".bak" before each row gives KeepBackup the plain name free. Each row's bytes
        // then land in ".bak", not in a stamped name.
        DeleteFileA((path + ".bak").c_str());
        auto store = Make();
        Testing::StdoutCapture capture;
        const int32_t result = store->Load();
        const std::string printed = capture.Finish();
        EXPECT_EQ(1, result);
        EXPECT_TRUE(store->IsEncrypted());
        ExpectServedDefaultsStored();
        EXPECT_EQ(row.bytes, ReadFileBytes(path + ".bak"));
        // find, not equality: printf output from the store may come before or after this line.
        EXPECT_NE(std::string::npos, printed.find("failed to read data!!\r\n")) << printed;
    }
}

// The file is damaged four times without clearing backups. The first goes to ".bak". Each later
// one finds that name taken and gets a stamped name, with "-2" and on when the same second
// repeats. No damaged file equals the newest backup, so each one is kept.
TEST_F(ConfigurationDownloadTest, FurtherDamagedFilesNeverOverwriteAnEarlierBackup)
{
    const std::string damaged[] = {"", "<Settings/>", "<Configuration><cut", "!!!!"};
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes);
        WriteFileBytes(path, bytes);
        auto store = Make();
        Testing::StdoutCapture capture;
        EXPECT_EQ(1, store->Load());
        capture.Finish();
        ExpectServedDefaultsStored();
    }
    // The first keeps the plain name; each later one has a name of its own, with the time.
    EXPECT_EQ(damaged[0], ReadFileBytes(path + ".bak"));
    std::vector<std::string> later;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + ".*.bak").c_str(), &found);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    do {
        const std::string name = found.cFileName;
        // "Vantrel.Config." + yyyyMMddTHHmmss, maybe "-<n>", then ".bak".
        ASSERT_GE(name.size(), 34u) << name;
        EXPECT_EQ('T', name[23]) << name;
        EXPECT_EQ(std::string::npos, name.substr(15, 8).find_first_not_of("0123456789")) << name;
        EXPECT_EQ(std::string::npos, name.substr(24, 6).find_first_not_of("0123456789")) << name;
        later.push_back(ReadFileBytes(folder.Child(name)));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(later.begin(), later.end());
    // damaged + 1 skips the empty file, which took the plain name. Both sides are sorted, so
    // neither the search order nor the counts matter.
    std::vector<std::string> expected(damaged + 1, damaged + 4);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, later);
}

TEST_F(ConfigurationDownloadTest, DefaultsThatTakeTooLongAreAFailedDownload)
{
    struct Row
    {
        const char* label;
        std::string server;   // the "DefaultsServer" value: the stand-in's host with a path of its own
        const char* message;  // null: the time-out's text
    };
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const Row rows[] = {
        {"an answer that never comes in time", host + "/sleep?ms=40000&then=", nullptr},
        {"a body that trickles in", host + "/bytes?count=200000&chunk=2000&delay=400&then=", nullptr},
        {"an answer too long to parse",
         host + "/bytes?count=1100000&then=", "The answer is longer than 1048576 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        SetDefaultsServer(row.server);
        // Deleting the trace makes this row's failure its first line, which find(...) == 0 then
        // checks.
        DeleteFileA(folder.Child("Service.log").c_str());
        ServiceLog log(folder.Path().c_str());
        auto store = Make(&log);
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, store->Load());
        const DWORD spent = GetTickCount() - start;
        printf("%s: failed after %lu ms\n", row.label, static_cast<unsigned long>(spent));
        // The bound is 20000 + 5000 = 25000 ms. Without a whole-download limit, the trickling body
        // alone would take 200000 / 2000 = 100 chunks of 400 ms, which is 40 s.
        EXPECT_LT(spent, static_cast<DWORD>(Configuration::DownloadTimeout + 5000));
        // Nothing was there and nothing was downloaded, so Save never ran.
        EXPECT_FALSE(Exists(path));
        const std::string trace = ReadFileBytes(folder.Child("Service.log"));
        const std::string expected =
            "Failed to download '" + CoreStringText(store->DefaultsUrl()) + "'.\r\n" +
            (row.message ? row.message : Testing::WinInetMessage(ERROR_INTERNET_TIMEOUT));
        EXPECT_EQ(0u, trace.find(expected)) << trace;
    }
}

TEST_F(ConfigurationTest, SaveThatCannotWriteItsNewFileLeavesTheOldOneWholeAndSaysSo)
{
    // The recorder is made before the log, so the one warning entry of the failed save is
    // recorded.
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    ServiceLog log(folder.Path().c_str());
    WriteFileBytes(path, ReferenceMarkup);
    auto store = Make(&log);
    ASSERT_EQ(1, store->Load());
    ASSERT_EQ(1, store->SetPreferredGroup("Main"));
    // A folder that holds a file where the new file would be written: the save fails before
    // the move, and says why.
    ASSERT_TRUE(CreateDirectoryA((path + ".new").c_str(), nullptr));
    // A file inside the ".new" folder keeps it in place, so the replacement cannot be written
    // beside the file.
    WriteFileBytes(path + ".new\\held", "held");
    EXPECT_EQ(0, store->Save());
    EXPECT_EQ(ReferenceMarkup, ReadFileBytes(path));
    const std::string trace = ReadFileBytes(folder.Child("Service.log"));
    const std::string line = "Cannot save the configuration '" + path + "'.\r\n";
    EXPECT_EQ(0u, trace.find(line)) << trace;
    // After the fixed first line comes the system's text, then " (<number>)".
    EXPECT_NE(std::string::npos, trace.find(" (", line.size())) << "the error's number: " << trace;
    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(1u, entries.size());
    // 2 is the Windows event log's warning type, which is what LogSaveFailure writes.
    EXPECT_EQ(2, entries[0].type);
    EXPECT_EQ(0xC0020102u, entries[0].eventId);
    // The blocking folder is removed so the next save can go through.
    ASSERT_TRUE(DeleteFileA((path + ".new\\held").c_str()));
    ASSERT_TRUE(RemoveDirectoryA((path + ".new").c_str()));
    // A part of a file left by an earlier save that was cut short is no obstacle.
    WriteFileBytes(path + ".new", "<Configuration><Ser");
    EXPECT_EQ(1, store->Save());
    // The file now holds the library's written form of the loaded document. The stale ".new" was
    // replaced and then moved over the file.
    EXPECT_EQ(WrittenMarkup(ReferenceMarkup), ReadFileBytes(path));
    EXPECT_FALSE(Exists(path + ".new"));
}

// DownloadDefaults is called directly with each variant's URL. Every row is refused, so the
// document stays empty and the file is never created.
TEST_F(ConfigurationDownloadTest, FailedDownloadTable)
{
    struct Row
    {
        const char* label;
        const char* variant;
        const char* why;  // the logged line after the URL's; null: the transport's message
    };
    const Row rows[] = {
        {"404 with an HTML page", "404", "The answer is not a whole XML document."},
        {"200 with text that is no XML", "text", "The answer is not a whole XML document."},
        {"200 with XML of another root", "otherroot", "The answer's root element is not 'Configuration'."},
        {"cut inside a comment after the root", "cutcomment", "The answer is not a whole XML document."},
        {"an answer that never ends", "endless", "The answer is longer than 1048576 bytes"},
        {"connection closed without an answer", "drop", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        DeleteFileA(folder.Child("Service.log").c_str());
        ServiceLog log(folder.Path().c_str());
        auto store = Make(&log);
        const std::string url =
            WebServiceStandIn::Url(port, std::string("/defaults/config.xml?variant=") + row.variant);
        const DWORD start = GetTickCount();
        EXPECT_EQ(0, store->DownloadDefaults(url.c_str()));
        printf("%s: refused after %lu ms\n", row.label, static_cast<unsigned long>(GetTickCount() - start));
        const std::string trace = ReadFileBytes(folder.Child("Service.log"));
        const std::string first = "Failed to download '" + url + "'.\r\n";
        EXPECT_EQ(0u, trace.find(first)) << trace;
        if (row.why) {
            // For rows with a reason, the whole trace must be exactly that one entry with its
            // CRLF.
            EXPECT_EQ(first + row.why + "\r\n", trace);
        }
        EXPECT_FALSE(Exists(path));
        std::unique_ptr<Core::Uri> uri;
        // The refused answer never became the document, so ReadUrl finds no ServerGroups and Save
        // writes nothing.
        EXPECT_EQ(0, store->ReadUrl("Login", uri));
        EXPECT_EQ(0, store->Save());
    }
}

// Each start downloads the defaults and then fails to save past the blocked ".new", so Load
// returns Save's 0. The damaged file is copied aside at the first start only; later it equals
// ".bak", the newest backup, so no copy is made.
TEST_F(ConfigurationDownloadTest, ASaveThatKeepsFailingKeepsOneBackupAndSaysSoEachTime)
{
    ServiceLog log(folder.Path().c_str());
    WriteFileBytes(path, "<Configuration><cut");
    ASSERT_TRUE(CreateDirectoryA((path + ".new").c_str(), nullptr));
    WriteFileBytes(path + ".new\\held", "held");
    for (int start = 0; start < 3; ++start) {
        SCOPED_TRACE(start);
        auto store = Make(&log);
        Testing::StdoutCapture capture;
        EXPECT_EQ(0, store->Load());
        capture.Finish();
        // The failed save left the damaged bytes in place.
        EXPECT_EQ("<Configuration><cut", ReadFileBytes(path));
    }
    // The damaged file was kept once; it equals that backup at every later start.
    EXPECT_EQ("<Configuration><cut", ReadFileBytes(path + ".bak"));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + ".*.bak").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
    const std::string trace = ReadFileBytes(folder.Child("Service.log"));
    size_t lines = 0;
    // Starting each search one past the last match counts every occurrence, one per start.
    for (size_t at = trace.find("Cannot save the configuration '"); at != std::string::npos;
         at = trace.find("Cannot save the configuration '", at + 1))
        ++lines;
    EXPECT_EQ(3u, lines) << trace;

    // Once the way is clear the defaults are stored, and still no second backup is made.
    ASSERT_TRUE(DeleteFileA((path + ".new\\held").c_str()));
    auto store = Make(&log);
    Testing::StdoutCapture capture;
    EXPECT_EQ(1, store->Load());
    capture.Finish();
    ExpectServedDefaultsStored();
    EXPECT_FALSE(Exists(path + ".new"));
    search = FindFirstFileA((path + ".*.bak").c_str(), &found);
    EXPECT_EQ(INVALID_HANDLE_VALUE, search);
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

// A folder where the file should be does not load and can be neither kept nor replaced: each
// load says so in an error entry naming it and the system's text, and the store runs on the
// downloaded defaults.
TEST_F(ConfigurationDownloadTest, ADamagedFileThatCannotBeKeptIsLoggedAndTheDefaultsAreUsed)
{
    // Recorded entries accumulate over both starts. After start n, the test expects n errors and n
    // warnings.
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    ServiceLog log(folder.Path().c_str());
    // The folder in the file's place loads in neither form. It cannot be copied by KeepBackup, and
    // no save can replace it.
    ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << "CreateDirectoryA " << GetLastError();
    WriteFileBytes(path + "\\held", "held");
    // What copying the folder gives, as the backup copies it.
    ASSERT_FALSE(CopyFileA(path.c_str(), folder.Child("probe.bak").c_str(), TRUE));
    const DWORD copyError = GetLastError();
    const std::string notKept = "Cannot keep a backup of the damaged configuration '" + path + "'.\r\n" +
                                Testing::SystemMessageLine(copyError) + " (" + std::to_string(copyError) +
                                ")";
    const std::string notSaved = "Cannot save the configuration '" + path + "'.\r\n";
    for (size_t start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        auto store = Make(&log);
        Testing::StdoutCapture capture;
        // Load returns Save's failure, yet the downloaded defaults are kept in memory, so ReadUrl
        // below still succeeds.
        EXPECT_EQ(0, store->Load());
        capture.Finish();
        std::unique_ptr<Core::Uri> uri;
        EXPECT_EQ(1, store->ReadUrl("Login", uri));
        EXPECT_EQ("http://127.0.0.1:" + std::to_string(port) + "/login", UrlText(uri));

        size_t errors = 0;
        size_t warnings = 0;
        const std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
        for (const Testing::EventLogRecorder::Entry& entry : entries) {
            // Every entry carries two strings; the second is the logged line.
            ASSERT_EQ(2u, entry.strings.size());
            const std::string text(entry.strings[1].begin(), entry.strings[1].end());
            if (entry.type == ServiceLog::ErrorType && entry.eventId == ServiceLog::ErrorEventId &&
                text == notKept)
                ++errors;
            else if (entry.type == ServiceLog::WarningType && text.compare(0, notSaved.size(), notSaved) == 0)
                ++warnings;
            else
                ADD_FAILURE() << "another entry: " << text;
        }
        EXPECT_EQ(start, errors);
        EXPECT_EQ(start, warnings);
    }
    // The folder and its content are left as they were, with no backup and no ".new" beside it.
    EXPECT_EQ("held", ReadFileBytes(path + "\\held"));
    EXPECT_FALSE(Exists(path + ".bak"));
    EXPECT_FALSE(Exists(path + ".new"));
}

// NewestBackup compares stamps first and counts second. A "-9" under an older stamp therefore
// loses to "-2" under a later one, and the plain ".bak" is used only when no stamped name exists.
TEST_F(ConfigurationDownloadTest, ADamagedFileUnlikeTheNewestBackupIsKeptAgain)
{
    // The newest backup is the one with the latest stamp and count, not the plain ".bak".
    WriteFileBytes(path + ".bak", "first");
    WriteFileBytes(path + ".20240101T000000.bak", "second");
    WriteFileBytes(path + ".20240101T000000-2.bak", "third");
    WriteFileBytes(path + ".20230101T000000-9.bak", "older");
    struct Row
    {
        const char* label;
        const char* damaged;
        bool keptAgain;
    };
    // The rows run in order. The second expects 4 stamped names, which holds only because the
    // first row added none.
    const Row rows[] = {
        {"like the newest", "third", false},
        {"like an older one", "second", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        WriteFileBytes(path, row.damaged);
        auto store = Make();
        Testing::StdoutCapture capture;
        EXPECT_EQ(1, store->Load());
        capture.Finish();
        ExpectServedDefaultsStored();
        size_t stamped = 0;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((path + ".*.bak").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do
                ++stamped;
            while (FindNextFileA(search, &found));
            FindClose(search);
        }
        // A damaged file unlike the newest backup is copied under a new stamped name, taken from
        // the current time.
        EXPECT_EQ(row.keptAgain ? 4u : 3u, stamped);
    }
}

// Load calls Core::File::RemoveReplacement before reading, so the partial ".new" is gone. The good
// file loads without a download and is not rewritten.
TEST_F(ConfigurationDownloadTest, LoadRemovesWhatAnInterruptedSaveLeftBeside)
{
    WriteFileBytes(path, ReferenceMarkup);
    WriteFileBytes(path + ".new", "<Configuration><Ser");
    auto store = Make();
    EXPECT_EQ(1, store->Load());
    EXPECT_FALSE(Exists(path + ".new"));
    EXPECT_EQ(ReferenceMarkup, ReadFileBytes(path));
}

TEST_F(ConfigurationDownloadTest, TheCancelEventEndsADownloadAtOnce)
{
    // A waitable timer is the cancel: it is signalled 1 s into an answer that takes 40 s.
    Core::Win32::ScopedHandle timer(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ASSERT_TRUE(timer.IsValid());
    LARGE_INTEGER due;
    // A negative due time is relative, in 100 ns units: 10,000,000 × 100 ns = 1 s.
    due.QuadPart = -10000000LL;
    ASSERT_TRUE(SetWaitableTimer(timer.Get(), &due, 0, nullptr, nullptr, FALSE));
    SetDefaultsServer("127.0.0.1:" + std::to_string(port) + "/sleep?ms=40000&then=");
    ServiceLog log(folder.Path().c_str());
    Configuration store(path.c_str(), &log, settings, timer.Get());
    const DWORD start = GetTickCount();
    EXPECT_EQ(0, store.Load());
    const DWORD spent = GetTickCount() - start;
    printf("cancelled after %lu ms\n", static_cast<unsigned long>(spent));
    // Under 10 s against a 40 s answer shows that the signal, not the 20 s timeout, ended the
    // download.
    EXPECT_LT(spent, 10000u);
    EXPECT_FALSE(Exists(path));
    const std::string trace = ReadFileBytes(folder.Child("Service.log"));
    EXPECT_NE(std::string::npos, trace.find(Testing::WinInetMessage(ERROR_INTERNET_OPERATION_CANCELLED)))
        << trace;
}

// The backup is taken only after a configuration has been downloaded. A failed download therefore
// leaves the damaged file and no ".bak".
TEST_F(ConfigurationDownloadTest, DownloadThatFailsLeavesABrokenFileAlone)
{
    WriteFileBytes(path, "<Configuration><cut");
    SetDefaultsServer("127.0.0.1:" + std::to_string(WebServiceStandIn::ClosedPort()));
    auto store = Make();
    EXPECT_EQ(0, store->Load());
    EXPECT_EQ("<Configuration><cut", ReadFileBytes(path));
    EXPECT_FALSE(Exists(path + ".bak"));
}

TEST_F(ConfigurationDownloadTest, UnreachableDefaultsServerIsLoggedAndNothingWritten)
{
    RecordedEventLog events;
    Testing::ScratchEventSource scratch("Vantrel", "Vantrel");
    ASSERT_TRUE(scratch.HasTurn());
    ServiceLog log(folder.Path().c_str());
    const int closed = WebServiceStandIn::ClosedPort();
    ASSERT_NE(0, closed);
    SetDefaultsServer("127.0.0.1:" + std::to_string(closed));

    auto store = Make(&log);
    EXPECT_EQ(0, store->Load());
    EXPECT_FALSE(Exists(path));

    const std::string first =
        "Failed to download 'http://127.0.0.1:" + std::to_string(closed) + "/defaults/config.xml'.\r\n";
    const std::string trace = ReadFileBytes(folder.Child("Service.log"));
    EXPECT_EQ(0u, trace.find(first)) << trace;
    // Longer than the first line plus CRLF: the transport's message follows it.
    EXPECT_GT(trace.size(), first.size() + 2);
    EXPECT_EQ("\r\n", trace.substr(trace.size() - 2));
    std::vector<Testing::EventLogRecorder::Entry> entries = events.Entries();
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(0xC0020101u, entries[0].eventId);
    ASSERT_EQ(2u, entries[0].strings.size());
    // Only the first string is checked as "0"; the second carries the line.
    EXPECT_EQ(L"0", entries[0].strings[0]);
    // The event carries the same line, the transport's message included.
    const std::string traced = trace.substr(0, trace.size() - 2);
    EXPECT_EQ(std::wstring(traced.begin(), traced.end()), entries[0].strings[1]);
}

// The defaults download against hostile answers (outside/webservice/hostile.py): an endless
// header block or body, or a lying length, is refused at its bound; headers followed by
// silence and a body at 10 B/s are ended by the stop (the cancel event, set 1 s in). Each is
// a failed download, logged with why, nothing is written, and this process's committed
// memory stays within 64 MiB of where it was, during the downloads and after them.
TEST_F(ConfigurationDownloadTest, HostileDefaultsAreRefusedAtTheirBoundOrTheStop)
{
    struct Row
    {
        const char* mode;
        bool stopped;  // the cancel event set 1 s in
        std::string why;
        DWORD within;  // ms
    };
    const std::string cancelled = Testing::WinInetMessage(ERROR_INTERNET_OPERATION_CANCELLED);
    const std::string bodyTooLong = "The answer is longer than 1048576 bytes";
    const Row rows[] = {
        {"silent", true, cancelled, 2000},
        {"endlessheaders", false, "The answer's headers are longer than 65536 bytes", 3000},
        {"endlesschunked", false, bodyTooLong, 3000},
        {"trickle", true, cancelled, 2000},
        {"lyinglength", false, bodyTooLong, 3000},
    };
    // One run, store and event for each row.
    const size_t count = sizeof(rows) / sizeof(rows[0]);
    ServiceLog log(folder.Path().c_str());
    std::vector<std::unique_ptr<Core::Win32::ScopedHandle>> stops;
    std::vector<std::unique_ptr<Configuration>> stores;
    std::vector<std::string> urls;
    std::vector<int32_t> results(count, -1);
    Testing::WatchedRuns runs;
    for (size_t i = 0; i < count; ++i) {
        // Manual reset and not signalled at first, so a row that is not stopped never sees a
        // cancel.
        stops.emplace_back(new Core::Win32::ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr)));
        ASSERT_TRUE(stops.back()->IsValid()) << GetLastError();
        stores.emplace_back(new Configuration(path.c_str(), &log, settings, stops.back()->Get()));
        urls.push_back(WebServiceStandIn::Url(port, std::string("/hostile/") + rows[i].mode));
        Configuration* store = stores.back().get();
        // The URL is copied into the lambda because urls may reallocate as it grows. results is
        // sized up front, so &results[i] stays valid. Each store lives in a unique_ptr, so its
        // pointer survives the vector's growth.
        const std::string url = urls.back();
        int32_t* result = &results[i];
        runs.Add([store, url, result]() { *result = store->DownloadDefaults(url.c_str()); },
                 stops.back()->Get(), rows[i].stopped ? 1000 : 0);
    }
    runs.Run(120000, 3000);
    const std::string trace = ReadFileBytes(folder.Child("Service.log"));
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(std::string(rows[i].mode) + (rows[i].stopped ? ", stopped" : ""));
        // The ASSERT stops the test before a result still being written by a run is read.
        ASSERT_TRUE(runs.Ended(i)) << "still running after " << runs.Took(i) << " ms";
        EXPECT_EQ(0, results[i]);
        EXPECT_LE(runs.Took(i), rows[i].within);
        // All runs share one log, so each line is looked for anywhere in the trace, in whatever
        // order the runs wrote.
        EXPECT_NE(std::string::npos,
                  trace.find("Failed to download '" + urls[i] + "'.\r\n" + rows[i].why + "\r\n"))
            << trace;
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_TRUE(runs.MemoryStayedWithin(64 * 1024 * 1024));
    runs.Print("hostile defaults", [&](size_t i) {
        return std::string(rows[i].mode) + (rows[i].stopped ? ", stopped 1 s in" : "");
    });
}

}  // namespace
}  // namespace Service
}  // namespace Tollbeck
