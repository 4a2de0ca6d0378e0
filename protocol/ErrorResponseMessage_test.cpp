/*
 * Tests ErrorResponseMessage's text handling and record conversion. SetText must copy the text or
 * empty it, and Clear may run more than once. Both Clear and the destructor must return the
 * LocalAlloc block. FromRecord must read an odd-aligned record placed at the end of a page and
 * stop at the first NUL, and an empty text must give the 14-byte minimum record. The leak tests
 * compare busy process-heap bytes before and after thousands of rounds, rather than tracking
 * single blocks.
 */
#include "protocol/ErrorResponseMessage.h"

#include "core/win32/Windows.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/MessageRecord.h"
#include "testing/GuardPageBuffer.h"
#include "testing/HexBytes.h"

namespace {

using Testing::HexBytes;
using Tollbeck::ErrorResponseMessage;

// Bytes in live blocks of the process heap, where LocalAlloc's fixed blocks live. With Wine's
// heap checking some freed blocks stay listed for a while, so tests compare growth over many
// messages against a wide margin rather than single blocks.
SIZE_T BusyProcessHeapBytes()
{
    HANDLE heap = GetProcessHeap();
    SIZE_T busy = 0;
    // Returns 0 when the heap cannot be locked; locking keeps other threads from changing the heap
    // during the walk.
    if (!HeapLock(heap))
        return 0;
    PROCESS_HEAP_ENTRY entry = {};
    // The walk starts from a zeroed entry, and HeapWalk returns false after the last one.
    while (HeapWalk(heap, &entry)) {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
            busy += entry.cbData;
    }
    HeapUnlock(heap);
    return busy;
}

// 8,000 texts of 8 KiB: a leak of each one adds 64 MiB.
constexpr int LeakRounds = 8000;
// A 16 MiB margin against the roughly 64 MiB a full leak would add, so ordinary heap noise passes
// but a real leak fails.
constexpr SIZE_T LeakMargin = 16 * 1024 * 1024;

TEST(ErrorResponseMessageTest, SetTextTable)
{
    struct Row
    {
        const char* label;
        const wchar_t* text;
        const wchar_t* expected;
    };
    // Null and L"" both give the empty text. Each row starts from a message that holds "before",
    // so the old copy must be replaced.
    static const Row rows[] = {
        {"null", nullptr, L""},
        {"empty", L"", L""},
        {"text", L"Not in client state", L"Not in client state"},
        {"one character", L"x", L"x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ErrorResponseMessage message(3, L"before");
        EXPECT_TRUE(message.SetText(row.text));
        ASSERT_NE(nullptr, message.GetText());
        EXPECT_STREQ(row.expected, message.GetText());
        // SetText must leave the code untouched.
        EXPECT_EQ(3u, message.GetCode());
        message.Clear();
    }
}

TEST(ErrorResponseMessageTest, TextThenNullLeavesTheEmptyText)
{
    ErrorResponseMessage message;
    EXPECT_STREQ(L"", message.GetText());
    EXPECT_TRUE(message.SetText(L"first"));
    EXPECT_TRUE(message.SetText(L"second"));
    EXPECT_STREQ(L"second", message.GetText());
    EXPECT_TRUE(message.SetText(nullptr));
    EXPECT_STREQ(L"", message.GetText());
    message.Clear();
}

TEST(ErrorResponseMessageTest, SetTextKeepsACopy)
{
    wchar_t text[] = L"abc";
    ErrorResponseMessage message(1, text);
    text[0] = L'z';
    EXPECT_STREQ(L"abc", message.GetText());
    // The pointer differs from the caller's array, so the message holds its own copy.
    EXPECT_NE(static_cast<const wchar_t*>(text), message.GetText());
    message.Clear();
}

TEST(ErrorResponseMessageTest, SetTextFromItsOwnTextKeepsIt)
{
    ErrorResponseMessage message(2, L"its own text");
    // The source is the message's own block; SetTextUnits copies it before releasing the old text,
    // so the text survives.
    EXPECT_TRUE(message.SetText(message.GetText()));
    EXPECT_STREQ(L"its own text", message.GetText());
    message.Clear();
}

TEST(ErrorResponseMessageTest, ClearMayRunTwice)
{
    ErrorResponseMessage message(9, L"Not in client state");
    message.Clear();
    EXPECT_STREQ(L"", message.GetText());
    EXPECT_EQ(9u, message.GetCode());
    message.Clear();
    EXPECT_STREQ(L"", message.GetText());
    EXPECT_TRUE(message.SetText(L"again"));
    EXPECT_STREQ(L"again", message.GetText());
    message.Clear();
}

TEST(ErrorResponseMessageTest, ClearReleasesTheText)
{
    // 4095 characters plus the NUL make an 8 KiB UTF-16 block.
    const std::wstring text(4095, L'e');
    const SIZE_T before = BusyProcessHeapBytes();
    for (int round = 0; round < LeakRounds; ++round) {
        ErrorResponseMessage* message = new ErrorResponseMessage(1, text.c_str());
        message->Clear();
        message->Clear();
        delete message;
    }
    const SIZE_T after = BusyProcessHeapBytes();
    EXPECT_LT(after, before + LeakMargin) << "before " << before << ", after " << after;
}

TEST(ErrorResponseMessageTest, DeleteWithoutClearReleasesTheText)
{
    const std::wstring text(4095, L'd');
    const SIZE_T before = BusyProcessHeapBytes();
    for (int round = 0; round < LeakRounds; ++round)
        delete new ErrorResponseMessage(1, text.c_str());
    const SIZE_T after = BusyProcessHeapBytes();
    EXPECT_LT(after, before + LeakMargin) << "the destructor leaks: before " << before << ", after " << after;
}

TEST(ErrorResponseMessageTest, FromRecordReadsCodeAndTextAtAnyAlignment)
{
    // Code 0xFFFFFFFF and "Logger::Write() failed", placed at an odd address that ends a page.
    const std::vector<uint8_t> bytes = HexBytes(
        "5541 0100 3a000000 ffffffff"
        "4c006f0067006700650072003a003a00570072006900740065002800290020006600610069006c0065006400 0000");
    // One spare byte, so that the odd-length copy fits in the buffer.
    Testing::GuardPageBuffer guard(bytes.size() + 1);
    std::vector<uint8_t> oddLength(bytes);
    // The extra zero byte makes the length odd; placed so that it ends the page, the copy then
    // starts at an odd address, which is checked next.
    oddLength.push_back(0);
    const uint8_t* start = guard.Place(oddLength.data(), oddLength.size());
    ASSERT_EQ(1u, reinterpret_cast<uintptr_t>(start) % 2);
    ErrorResponseMessage message(5, L"old");
    // available is the full placed length, including the padding byte.
    ASSERT_TRUE(message.FromRecord(start, static_cast<uint32_t>(oddLength.size())));
    EXPECT_EQ(0xFFFFFFFFu, message.GetCode());
    EXPECT_STREQ(L"Logger::Write() failed", message.GetText());
    message.Clear();
}

TEST(ErrorResponseMessageTest, FromRecordStopsAtTheFirstNul)
{
    // A text with a NUL inside the record and more units behind it: only the first part is text.
    const std::vector<uint8_t> bytes = HexBytes("5541 0100 14000000 0d000000 4100 0000 4200 0000");
    ErrorResponseMessage message;
    ASSERT_TRUE(message.FromRecord(bytes.data(), static_cast<uint32_t>(bytes.size())));
    EXPECT_EQ(13u, message.GetCode());
    EXPECT_STREQ(L"A", message.GetText());
    message.Clear();
}

TEST(ErrorResponseMessageTest, EmptyTextRecordIsFourteenBytes)
{
    // A null text gives the empty text, so the record holds only the header, the code and one NUL
    // unit.
    ErrorResponseMessage message(14, nullptr);
    uint8_t* record = message.ToRecord();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(14u, Tollbeck::GetRecordSize(record));
    EXPECT_EQ("554101000e0000000e0000000000", Testing::ToHex(record, 14));
    Tollbeck::FreeRecord(record);
    message.Clear();
}

}  // namespace
