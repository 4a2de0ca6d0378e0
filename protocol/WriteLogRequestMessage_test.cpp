/*
 * Checks WriteLogRequestMessage against hand-made records: the exact bytes ToRecord writes, that
 * the constructor and GetText copy the text, that FromRecord reads every field at an odd address
 * and replaces an earlier text, and that the record grows two bytes per character.
 */
#include "protocol/WriteLogRequestMessage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UnicodeString.h"
#include "protocol/MessageRecord.h"
#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

namespace {

using Testing::HexBytes;
using Testing::ToHex;
using Tollbeck::WriteLogRequestMessage;

Core::UnicodeString Unicode(const wchar_t* text)
{
    Core::UnicodeString result;
    result = text;
    return result;
}

std::wstring TextOf(const Core::UnicodeString& text)
{
    // Uses the stored length, so a text is compared without relying on a NUL; null data reads as
    // empty.
    return text.data == nullptr ? std::wstring() : std::wstring(text.data, static_cast<size_t>(text.length));
}

TEST(WriteLogRequestMessageTest, RunningGivesTheGoldenRecord)
{
    WriteLogRequestMessage message(4, 0xC0020100, Unicode(L"Running"), WriteLogRequestMessage::NoNumber);
    uint8_t* record = message.ToRecord();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(36u, Tollbeck::GetRecordSize(record));
    // Seven characters give 22 + 14 = 36 bytes, 24 00 00 00 in the size field; the event id
    // 0xC0020100 is stored little-endian as 00 01 02 C0, and NoNumber as four FF bytes.
    EXPECT_EQ(ToHex(HexBytes("55 41 12 00 24 00 00 00 04 00 00 00 00 01 02 C0 FF FF FF FF "
                             "52 00 75 00 6E 00 6E 00 69 00 6E 00 67 00 00 00")),
              ToHex(record, 36));
    Tollbeck::FreeRecord(record);
    message.Clear();
}

TEST(WriteLogRequestMessageTest, ConstructorSetsCategoryZeroAndKeepsItsOwnText)
{
    Core::UnicodeString text = Unicode(L"Updater started");
    WriteLogRequestMessage message(2, 0xC0020102, text, 17);
    // Changing the caller's string afterwards must not reach the message.
    text = L"changed afterwards";
    EXPECT_EQ(2, message.GetEventType());
    EXPECT_EQ(0, message.GetCategory());
    EXPECT_EQ(0xC0020102u, message.GetEventId());
    EXPECT_EQ(17u, message.GetNumber());
    EXPECT_EQ(L"Updater started", TextOf(message.GetText()));
    // GetText hands out a copy, not the message's buffer.
    Core::UnicodeString copy = message.GetText();
    ASSERT_NE(nullptr, copy.data);
    copy.data[0] = L'X';
    EXPECT_EQ(L"Updater started", TextOf(message.GetText()));
    message.Clear();
}

TEST(WriteLogRequestMessageTest, FromRecordReadsEveryFieldAtAnOddAddress)
{
    // Category 7 and a two-character text, placed so the text's units are not aligned.
    const std::vector<uint8_t> bytes =
        HexBytes("5541 1200 1b000000 0100 0700 010102c0 2a000000 4f00 4b00 0000 ff");
    ASSERT_EQ(27u, bytes.size());
    Testing::GuardPageBuffer guard(bytes.size());
    const uint8_t* record = guard.Place(bytes.data(), bytes.size());
    // An odd start puts every 16-bit and 32-bit field and each text unit off its natural
    // alignment.
    ASSERT_EQ(1u, reinterpret_cast<uintptr_t>(record) % 2);

    WriteLogRequestMessage message;
    ASSERT_TRUE(message.FromRecord(record, static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(1, message.GetEventType());
    EXPECT_EQ(7, message.GetCategory());
    EXPECT_EQ(0xC0020101u, message.GetEventId());
    EXPECT_EQ(42u, message.GetNumber());
    EXPECT_EQ(L"OK", TextOf(message.GetText()));
    EXPECT_EQ(2, message.GetText().length);
    message.Clear();
}

TEST(WriteLogRequestMessageTest, FromRecordReplacesAnEarlierText)
{
    WriteLogRequestMessage message(4, 0xC0020100, Unicode(L"a longer earlier text"), 1);
    // Size 0x16 is 22, the minimum: an empty text with only its NUL.
    const std::vector<uint8_t> bytes = HexBytes("5541 1200 16000000 0400 0000 000102c0 ffffffff 0000");
    ASSERT_TRUE(message.FromRecord(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(0, message.GetText().length);
    // An empty text read from a record leaves no buffer at all, not an empty one.
    EXPECT_EQ(nullptr, message.GetText().data);
    EXPECT_EQ(0xFFFFFFFFu, message.GetNumber());
    message.Clear();
}

TEST(WriteLogRequestMessageTest, RecordSizeFollowsTheTextLength)
{
    static const size_t lengths[] = {0, 1, 7, 1000, 20000};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        const std::wstring text(length, L'q');
        WriteLogRequestMessage message(4, 0xC0020100, Unicode(text.c_str()), 0);
        uint8_t* record = message.ToRecord();
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(22u + 2u * length, Tollbeck::GetRecordSize(record));
        // The two bytes after the text are its NUL, at 20 + 2 x length.
        EXPECT_EQ(0, record[20 + 2 * length]);
        EXPECT_EQ(0, record[21 + 2 * length]);
        Tollbeck::FreeRecord(record);
        message.Clear();
    }
}

}  // namespace
