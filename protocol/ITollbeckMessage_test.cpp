/*
 * Drives every message class through the ITollbeckMessage interface, one table per test. One table
 * compares ToRecord's bytes with hex layouts. Another sends each record through CreateMessage,
 * then checks the rebuilt fields and the rebuilt record. A third builds default messages over
 * memory filled with 0xA5 to catch unset fields. The last feeds bad records from a guard-page
 * buffer and checks that each message still writes the record it wrote before.
 */
#include "protocol/ITollbeckMessage.h"

#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UnicodeString.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/GetSessionIDRequestMessage.h"
#include "protocol/GetSessionIDResponseMessage.h"
#include "protocol/MessageFactory.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/ScopedMessage.h"
#include "protocol/ScopedRecord.h"
#include "protocol/SuccessResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"
#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

// What every message class promises through the interface: the wire layout of ToRecord,
// the round trip through the factory, and refusals that leave a message as it was.
namespace {

using Testing::HexBytes;
using Testing::ToHex;
using namespace Tollbeck;

// Builds a Core::UnicodeString through its assignment from a wide C string, the form the log
// constructor takes.
Core::UnicodeString Unicode(const wchar_t* text)
{
    Core::UnicodeString result;
    result = text;
    return result;
}

// Turns the text into a std::wstring using its length field, not a NUL, and gives an empty string
// when data is null.
std::wstring TextOf(const Core::UnicodeString& text)
{
    return text.data == nullptr ? std::wstring() : std::wstring(text.data, static_cast<size_t>(text.length));
}

// Sixteen distinct bytes, so a key copied out of order or cut short fails the comparison.
const uint8_t SessionKey[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                                0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// Copies as many bytes as the record's own size field gives, so a wrong size field shows up in
// every comparison.
std::vector<uint8_t> RecordBytes(const uint8_t* record)
{
    return std::vector<uint8_t>(record, record + GetRecordSize(record));
}

// Register names take a 33-byte field. "Updater" is 7 bytes plus 26 zeros. A 40-character name
// keeps its first 32 characters and a NUL, then 3 more zero bytes follow, so 8 + 33 + 3 = 44 =
// 0x2c.
TEST(ITollbeckMessageTest, ToRecordGivesTheWireLayoutOfEveryClass)
{
    struct Row
    {
        const char* label;
        std::function<ITollbeckMessage*()> make;
        const char* expected;
    };
    // Sizes follow from the text at 2 bytes a character. Error 9 holds 8 header bytes, a 4-byte
    // code and 19 characters plus NUL, so 8 + 4 + 40 = 52 = 0x34. Without text it is 8 + 4 + 2 =
    // 14 = 0x0e, and null and empty text give the same bytes. The log "Running" holds 12 bytes of
    // fields and 16 of text, so 8 + 12 + 16 = 36 = 0x24. The session id 0x0102030405060708 appears
    // low byte first.
    const Row rows[] = {
        {"success", [] { return new SuccessResponseMessage(); }, "5541 0000 08000000"},
        {"error 14 without text", [] { return new ErrorResponseMessage(14, nullptr); },
         "5541 0100 0e000000 0e000000 0000"},
        {"error 14 with an empty text", [] { return new ErrorResponseMessage(14, L""); },
         "5541 0100 0e000000 0e000000 0000"},
        {"error 9", [] { return new ErrorResponseMessage(9, L"Not in client state"); },
         "5541 0100 34000000 09000000"
         "4e006f007400200069006e00200063006c00690065006e007400200073007400610074006500 0000"},
        {"error of the logger",
         [] { return new ErrorResponseMessage(0xFFFFFFFF, L"Logger::Write() failed"); },
         "5541 0100 3a000000 ffffffff"
         "4c006f0067006700650072003a003a00570072006900740065002800290020006600610069006c0065006400 0000"},
        {"register Updater", [] { return new RegisterClientRequestMessage("Updater"); },
         "5541 0200 2c000000 55706461746572 0000000000000000000000000000000000000000000000000000 000000"},
        {"register with a 40-character name",
         [] { return new RegisterClientRequestMessage("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"); },
         "5541 0200 2c000000 4142434445464748494a4b4c4d4e4f505152535455565758595a303132333435 00 000000"},
        {"register with a null name", [] { return new RegisterClientRequestMessage(nullptr); },
         "5541 0200 2c000000 000000000000000000000000000000000000000000000000000000000000000000 000000"},
        {"register answer", [] { return new RegisterClientResponseMessage(2, 0x11223344); },
         "5541 0300 10000000 02000000 44332211"},
        {"session request", [] { return new GetSessionIDRequestMessage(); }, "5541 0e00 08000000"},
        {"session answer", [] { return new GetSessionIDResponseMessage(0x0102030405060708ull, SessionKey); },
         "5541 0f00 20000000 0807060504030201 101112131415161718191a1b1c1d1e1f"},
        {"log Running",
         [] { return new WriteLogRequestMessage(4, 0xC0020100, Unicode(L"Running"), 0xFFFFFFFF); },
         "55 41 12 00 24 00 00 00 04 00 00 00 00 01 02 C0 FF FF FF FF"
         "52 00 75 00 6E 00 6E 00 69 00 6E 00 67 00 00 00"},
        {"log without text",
         [] { return new WriteLogRequestMessage(2, 0xC0020102, Core::UnicodeString(), 5); },
         "5541 1200 16000000 0200 0000 020102c0 05000000 0000"},
    };
    for (const Row& row : rows) {
        // All rows share one loop, so each failure is tagged with its row's label.
        SCOPED_TRACE(row.label);
        ScopedMessage message(row.make());
        ScopedRecord record(message->ToRecord());
        // ASSERT ends the whole test on a null record, since the following lines read the record.
        ASSERT_TRUE(record.IsValid());
        EXPECT_EQ(ToHex(HexBytes(row.expected)), ToHex(RecordBytes(record.Get())));
        // The type stored in the record must agree with what the message reports through GetType.
        EXPECT_EQ(GetRecordType(record.Get()), message->GetType());
    }
}

// Each record goes out through ToRecord and comes back through CreateMessage with exactly its own
// size. The rebuilt fields are checked through the concrete class, and the rebuilt message must
// then write the same record byte for byte.
TEST(ITollbeckMessageTest, RecordsRoundTripThroughTheFactory)
{
    // With 1000 characters, the log record is 8 + 12 + 2002 = 2022 bytes, far longer than any
    // fixed layout.
    const std::wstring longText(1000, L'x');
    struct Row
    {
        const char* label;
        std::function<ITollbeckMessage*()> make;
        std::function<void(const ITollbeckMessage&)> check;
    };
    const Row rows[] = {
        {"success", [] { return new SuccessResponseMessage(); },
         [](const ITollbeckMessage& m) {
             // A class without fields can be checked only by its dynamic type.
             EXPECT_NE(nullptr, dynamic_cast<const SuccessResponseMessage*>(&m));
         }},
        {"error with text", [] { return new ErrorResponseMessage(9, L"Not in client state"); },
         [](const ITollbeckMessage& m) {
             // A reference dynamic_cast throws std::bad_cast if the factory built another class,
             // and that exception fails the test.
             const auto& error = dynamic_cast<const ErrorResponseMessage&>(m);
             EXPECT_EQ(9u, error.GetCode());
             EXPECT_STREQ(L"Not in client state", error.GetText());
         }},
        {"error with empty text", [] { return new ErrorResponseMessage(14, L""); },
         [](const ITollbeckMessage& m) {
             const auto& error = dynamic_cast<const ErrorResponseMessage&>(m);
             EXPECT_EQ(14u, error.GetCode());
             EXPECT_STREQ(L"", error.GetText());
         }},
        {"register", [] { return new RegisterClientRequestMessage("Service"); },
         [](const ITollbeckMessage& m) {
             EXPECT_STREQ("Service", dynamic_cast<const RegisterClientRequestMessage&>(m).GetName());
         }},
        {"register answer", [] { return new RegisterClientResponseMessage(2, 0xCAFEBABE); },
         [](const ITollbeckMessage& m) {
             const auto& answer = dynamic_cast<const RegisterClientResponseMessage&>(m);
             EXPECT_EQ(2u, answer.GetStatus());
             EXPECT_EQ(0xCAFEBABEu, answer.GetFlag());
         }},
        {"session request", [] { return new GetSessionIDRequestMessage(); },
         [](const ITollbeckMessage& m) {
             EXPECT_NE(nullptr, dynamic_cast<const GetSessionIDRequestMessage*>(&m));
         }},
        {"session answer", [] { return new GetSessionIDResponseMessage(0xFEDCBA9876543210ull, SessionKey); },
         [](const ITollbeckMessage& m) {
             const auto& answer = dynamic_cast<const GetSessionIDResponseMessage&>(m);
             EXPECT_EQ(0xFEDCBA9876543210ull, answer.GetSessionId());
             EXPECT_EQ(ToHex(SessionKey, 16), ToHex(answer.GetKey(), 16));
         }},
        {"log with 1000 characters",
         [&longText] { return new WriteLogRequestMessage(1, 0xC0020101, Unicode(longText.c_str()), 42); },
         [&longText](const ITollbeckMessage& m) {
             const auto& log = dynamic_cast<const WriteLogRequestMessage&>(m);
             EXPECT_EQ(1, log.GetEventType());
             // The constructor takes no category, so the rebuilt message must carry 0, as the
             // written bytes do.
             EXPECT_EQ(0, log.GetCategory());
             EXPECT_EQ(0xC0020101u, log.GetEventId());
             EXPECT_EQ(42u, log.GetNumber());
             EXPECT_EQ(longText, TextOf(log.GetText()));
         }},
        {"log without text",
         [] { return new WriteLogRequestMessage(4, 0xC0020100, Core::UnicodeString(), 0xFFFFFFFF); },
         [](const ITollbeckMessage& m) {
             const auto& log = dynamic_cast<const WriteLogRequestMessage&>(m);
             EXPECT_EQ(4, log.GetEventType());
             EXPECT_EQ(0xFFFFFFFFu, log.GetNumber());
             EXPECT_EQ(0, log.GetText().length);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ScopedMessage sent(row.make());
        ScopedRecord record(sent->ToRecord());
        ASSERT_TRUE(record.IsValid());
        ITollbeckMessage* received = nullptr;
        // Passing GetRecordSize as the available count gives the factory exactly the record's
        // bytes, with no slack behind them.
        ASSERT_TRUE(CreateMessage(record.Get(), GetRecordSize(record.Get()), received));
        // Wrapped only once the ASSERT has passed. On failure, the test returns before received is
        // ever used.
        ScopedMessage owned(received);
        EXPECT_EQ(sent->GetType(), received->GetType());
        row.check(*received);
        // And the rebuilt message writes the very same record again.
        ScopedRecord again(received->ToRecord());
        ASSERT_TRUE(again.IsValid());
        // Comparing whole records also covers fields that the row's check does not read.
        EXPECT_EQ(ToHex(RecordBytes(record.Get())), ToHex(RecordBytes(again.Get())));
    }
}

TEST(ITollbeckMessageTest, DefaultConstructedMessagesCarryZeroFields)
{
    // Each message is built in memory full of 0xA5 first, so a field the constructor leaves
    // unset shows up in its record instead of passing as zero by luck.
    struct Row
    {
        const char* label;
        // The function is given the storage address and constructs the message there with
        // placement new.
        std::function<ITollbeckMessage*(void*)> construct;
        const char* expected;
    };
    const Row rows[] = {
        {"error", [](void* at) { return new (at) ErrorResponseMessage(); },
         "5541 0100 0e000000 00000000 0000"},
        {"register", [](void* at) { return new (at) RegisterClientRequestMessage(); },
         "5541 0200 2c000000 000000000000000000000000000000000000000000000000000000000000000000 000000"},
        {"register answer", [](void* at) { return new (at) RegisterClientResponseMessage(); },
         "5541 0300 10000000 00000000 00000000"},
        {"session answer", [](void* at) { return new (at) GetSessionIDResponseMessage(); },
         "5541 0f00 20000000 0000000000000000 00000000000000000000000000000000"},
        {"log", [](void* at) { return new (at) WriteLogRequestMessage(); },
         "5541 1200 16000000 0000 0000 00000000 00000000 0000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // These 256 bytes, aligned to 16, must hold the largest of the classes in the table.
        alignas(16) unsigned char storage[256];
        std::memset(storage, 0xA5, sizeof(storage));
        // The object lives inside storage, so it is never deleted. Clear and an explicit
        // destructor call end it below.
        ITollbeckMessage* message = row.construct(storage);
        ScopedRecord record(message->ToRecord());
        ASSERT_TRUE(record.IsValid());
        EXPECT_EQ(ToHex(HexBytes(row.expected)), ToHex(RecordBytes(record.Get())));
        message->Clear();
        // Pairs with the placement new. The virtual destructor runs the concrete class's own
        // destructor, which for the session answer wipes its key.
        message->~ITollbeckMessage();
    }
}

// Each row pairs a message with bytes it must refuse. Error below its layout says 0x0d = 13, one
// byte short of the 14 that a textless error needs. The oversized log says 0xffffffff while only
// 22 bytes are held. The cut-short header is 5 bytes, fewer than the 8 a header takes.
TEST(ITollbeckMessageTest, RefusedRecordLeavesTheMessageUnchanged)
{
    struct Row
    {
        const char* label;
        std::function<ITollbeckMessage*()> make;
        const char* refused;  // whole bytes held; the guard page sits right behind them
    };
    const Row rows[] = {
        {"success from a session request", [] { return new SuccessResponseMessage(); }, "5541 0e00 08000000"},
        {"success with size field 7", [] { return new SuccessResponseMessage(); }, "5541 0000 07000000"},
        {"error from a register answer", [] { return new ErrorResponseMessage(7, L"kept"); },
         "5541 0300 10000000 02000000 00000000"},
        {"error below its layout", [] { return new ErrorResponseMessage(7, L"kept"); },
         "5541 0100 0d000000 09000000 00"},
        {"error text without NUL", [] { return new ErrorResponseMessage(7, L"kept"); },
         "5541 0100 10000000 09000000 4100 4200"},
        {"error size above the bytes", [] { return new ErrorResponseMessage(7, L"kept"); },
         "5541 0100 40000000 09000000 0000"},
        {"register below its layout", [] { return new RegisterClientRequestMessage("kept"); },
         "5541 0200 2b000000 41414141414141414141414141414141414141414141414141414141414141414141 0000"},
        {"register answer below its layout", [] { return new RegisterClientResponseMessage(2, 3); },
         "5541 0300 0f000000 05000000 060000"},
        {"session answer from a register answer",
         [] { return new GetSessionIDResponseMessage(99, SessionKey); },
         "5541 0300 10000000 02000000 00000000"},
        {"session answer below its layout", [] { return new GetSessionIDResponseMessage(99, SessionKey); },
         "5541 0f00 1f000000 0100000000000000 000102030405060708090a0b0c0d0e"},
        {"session request from success", [] { return new GetSessionIDRequestMessage(); },
         "5541 0000 08000000"},
        {"log below its layout", [] { return new WriteLogRequestMessage(4, 1, Unicode(L"kept"), 5); },
         "5541 1200 15000000 0100 0000 02000000 03000000 00"},
        {"log text without NUL", [] { return new WriteLogRequestMessage(4, 1, Unicode(L"kept"), 5); },
         "5541 1200 18000000 0100 0000 02000000 03000000 4100 4200"},
        {"log size field far above the bytes",
         [] { return new WriteLogRequestMessage(4, 1, Unicode(L"kept"), 5); },
         "5541 1200 ffffffff 0100 0000 02000000 03000000 0000"},
        {"log header cut short", [] { return new WriteLogRequestMessage(4, 1, Unicode(L"kept"), 5); },
         "5541 1200 16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ScopedMessage message(row.make());
        // Records the message as it was, so that comparing with the record written after the
        // refusal shows that no field changed.
        ScopedRecord before(message->ToRecord());
        ASSERT_TRUE(before.IsValid());

        const std::vector<uint8_t> bytes = HexBytes(row.refused);
        // The bytes end right at an inaccessible page, so a FromRecord that read even one byte
        // past available would fault instead of passing.
        Testing::GuardPageBuffer guard(bytes.size());
        const uint8_t* record = guard.Place(bytes.data(), bytes.size());
        // available is always the exact count of bytes held, never the record's size field.
        EXPECT_FALSE(message->FromRecord(record, static_cast<uint32_t>(bytes.size())));

        ScopedRecord after(message->ToRecord());
        ASSERT_TRUE(after.IsValid());
        // Identical bytes before and after mean that the refused record left every field
        // unchanged.
        EXPECT_EQ(ToHex(RecordBytes(before.Get())), ToHex(RecordBytes(after.Get())));
    }
}

// Every class must refuse a null record, even when available claims 64 bytes.
TEST(ITollbeckMessageTest, NullRecordIsRefused)
{
    const std::function<ITollbeckMessage*()> makers[] = {
        [] { return new SuccessResponseMessage(); },       [] { return new ErrorResponseMessage(); },
        [] { return new RegisterClientRequestMessage(); }, [] { return new RegisterClientResponseMessage(); },
        [] { return new GetSessionIDRequestMessage(); },   [] { return new GetSessionIDResponseMessage(); },
        [] { return new WriteLogRequestMessage(); },
    };
    for (const auto& make : makers) {
        ScopedMessage message(make());
        // The makers carry no labels, so each failure is tagged with the message type instead.
        SCOPED_TRACE(message->GetType());
        EXPECT_FALSE(message->FromRecord(nullptr, 64));
    }
}

}  // namespace
