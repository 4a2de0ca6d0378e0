/*
 * Tests UnicodeString's conversion from Core::String through the ANSI code page, deep copies that
 * own separate heap buffers, assignment of wide text including null and empty, and assignment from
 * the string's own buffer, which works because CopyUnits fills the new buffer before freeing the
 * old one.
 */
#include "core/UnicodeString.h"

#include <cwchar>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "core/String.h"

namespace Core {
namespace {

std::wstring Text(const UnicodeString& text)
{
    // Reads exactly length units, so stray zero units inside the counted length would show up as a
    // mismatch instead of being cut off.
    return text.data ? std::wstring(text.data, static_cast<size_t>(text.length)) : std::wstring();
}

void ExpectEmpty(const UnicodeString& text)
{
    EXPECT_EQ(0, text.length);
    EXPECT_EQ(nullptr, text.data);
}

TEST(UnicodeStringTest, DefaultIsEmpty)
{
    UnicodeString text;
    ExpectEmpty(text);
    EXPECT_EQ(GetProcessHeap(), text.heap);
}

TEST(UnicodeStringTest, FromAsciiString)
{
    String source("Hello, pipe");
    UnicodeString text(source);
    EXPECT_EQ(11, text.length);
    ASSERT_NE(nullptr, text.data);
    EXPECT_EQ(L"Hello, pipe", Text(text));
    // The buffer holds length + 1 units, and the converted terminator sits at index length.
    EXPECT_EQ(L'\0', text.data[text.length]);
    EXPECT_EQ(GetProcessHeap(), text.heap);
}

TEST(UnicodeStringTest, FromEmptyStringHasNoBuffer)
{
    String empty;
    UnicodeString fromEmpty(empty);
    ExpectEmpty(fromEmpty);
    String fromLiteral("");
    UnicodeString fromLiteralText(fromLiteral);
    ExpectEmpty(fromLiteralText);
}

struct AnsiRow
{
    unsigned char byte;
    wchar_t unit;
};

// The tests run with the ANSI code page 1252 (the test environment pins it).
TEST(UnicodeStringTest, HighBytesFollowTheAnsiCodePage)
{
    // The expected units in the rows below hold only for code page 1252, so any other page skips
    // instead of failing.
    if (GetACP() != 1252) {
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    }
    const AnsiRow rows[] = {
        {0x80, 0x20AC}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}, {0x41, L'A'},
    };
    for (const AnsiRow& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.byte));
        char bytes[2] = {static_cast<char>(row.byte), '\0'};
        UnicodeString text{String(bytes)};
        ASSERT_EQ(1, text.length);
        EXPECT_EQ(row.unit, text.data[0]);
    }
}

TEST(UnicodeStringTest, RoundTripOfEveryDefinedByte)
{
    if (GetACP() != 1252) {
        GTEST_SKIP() << "ANSI code page is " << GetACP() << ", not 1252";
    }
    std::string bytes;
    // Starts at 1 because a zero byte would end the String early, which is why the expected length
    // is 255 both ways.
    for (int b = 1; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    String source(bytes.c_str());
    UnicodeString wide(source);
    ASSERT_EQ(255, wide.length);
    String back(wide.data);
    ASSERT_EQ(255, back.Length());
    EXPECT_EQ(bytes, std::string(back.data, static_cast<size_t>(back.Length())));
}

TEST(UnicodeStringTest, CopyConstructorIsDeep)
{
    String source("copy me");
    UnicodeString original(source);
    UnicodeString copy(original);
    EXPECT_EQ(7, copy.length);
    EXPECT_NE(original.data, copy.data);
    EXPECT_EQ(L"copy me", Text(copy));
    // Changing the original after the copy shows the units were duplicated and the pointer is not
    // shared.
    original.data[0] = L'C';
    EXPECT_EQ(L"copy me", Text(copy));

    UnicodeString empty;
    UnicodeString emptyCopy(empty);
    ExpectEmpty(emptyCopy);
}

TEST(UnicodeStringTest, CopyAssignmentIsDeep)
{
    String first("first");
    String second("second text");
    UnicodeString a(first);
    UnicodeString b(second);
    a = b;
    EXPECT_EQ(L"second text", Text(a));
    EXPECT_NE(a.data, b.data);
    // Assigning an empty temporary frees b's buffer and leaves a's separate buffer untouched.
    b = UnicodeString();
    ExpectEmpty(b);
    EXPECT_EQ(L"second text", Text(a));
}

TEST(UnicodeStringTest, SelfAssignmentKeepsTheText)
{
    String source("self");
    UnicodeString text(source);
    UnicodeString& same = text;
    text = same;
    EXPECT_EQ(L"self", Text(text));
    // Assigns from the string's own buffer; CopyUnits allocates and copies before calling Free, so
    // the source is still readable while it is copied.
    text = text.data;
    EXPECT_EQ(L"self", Text(text));
}

struct WideRow
{
    const char* label;
    const wchar_t* text;
    int32_t length;
};

TEST(UnicodeStringTest, AssignWideText)
{
    const WideRow rows[] = {
        {"null", nullptr, 0},
        {"empty", L"", 0},
        {"one unit", L"x", 1},
        {"beyond latin-1", L"\x20AC and \x4E2D", 7},
    };
    for (const WideRow& row : rows) {
        SCOPED_TRACE(row.label);
        String old("old content");
        UnicodeString text(old);
        text = row.text;
        EXPECT_EQ(row.length, text.length);
        if (row.length == 0) {
            EXPECT_EQ(nullptr, text.data);
        } else {
            EXPECT_EQ(std::wstring(row.text), Text(text));
            EXPECT_EQ(L'\0', text.data[text.length]);
        }
    }
}

TEST(UnicodeStringTest, AssignFromItsOwnTail)
{
    UnicodeString text;
    text = L"prefix:tail";
    // Points 7 units in, at "tail", inside the very buffer being replaced; the new 4-unit buffer
    // is filled before the old one is freed.
    text = text.data + 7;
    EXPECT_EQ(L"tail", Text(text));
    EXPECT_EQ(4, text.length);
}

}  // namespace
}  // namespace Core
