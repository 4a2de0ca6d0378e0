/*
 * Tests Win32Exception against the system's own message texts, which SystemText asks for at run
 * time instead of holding them as literals. The tests cover the text for several codes, the kept
 * result and its trailing line break, a given message taking precedence, a read through a base
 * reference, a code with no text, a text holding an insert, and copying and assigning before and
 * after the first read.
 */
#include "core/Win32Exception.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/CoreStringText.h"

using Testing::CoreStringText;

namespace {

// The system's own text for code, asked for the same way and converted to the ANSI code
// page; Wine's texts differ from Windows', so tests never hold a literal.
std::string SystemText(DWORD code, DWORD extraFlags = 0)
{
    // With ALLOCATE_BUFFER, FormatMessageW writes the address of a LocalAlloc block into wide, so
    // that block is freed with LocalFree below.
    wchar_t* wide = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | extraFlags,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (length != 0 && wide != nullptr) {
        // A length of -1 makes the conversion include the terminating null, so size counts it: a
        // 20-character text gives a size of 21.
        int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        std::string converted(size, '\0');
        WideCharToMultiByte(CP_ACP, 0, wide, -1, &converted[0], size, nullptr, nullptr);
        // Copying through c_str() stops at that null, so the string does not end in an extra '\0'.
        text = converted.c_str();
    }
    if (wide != nullptr)
        LocalFree(wide);
    return text;
}

bool EndsWithLineBreak(const std::string& text)
{
    // A text shorter than two characters cannot end in CR LF, and the size check keeps the compare
    // in range.
    return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
}

}  // namespace

TEST(Win32ExceptionTest, MessageIsTheSystemTextForTheCode)
{
    struct Row
    {
        const char* label;
        uint32_t code;
    };
    const Row rows[] = {
        {"FileNotFound", ERROR_FILE_NOT_FOUND},
        {"AccessDenied", ERROR_ACCESS_DENIED},
        {"BrokenPipe", ERROR_BROKEN_PIPE},
        {"NoData", ERROR_NO_DATA},
        {"PipeNotConnected", ERROR_PIPE_NOT_CONNECTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string expected = SystemText(row.code);
        // An empty expected text would let an empty message pass, so the row stops here.
        ASSERT_FALSE(expected.empty()) << "FormatMessageW(" << row.code << ") failed: " << GetLastError();
        Core::Win32Exception exception(row.code);
        EXPECT_EQ(row.code, exception.ErrorCode());
        EXPECT_EQ(expected, CoreStringText(exception.Message()));
    }
}

TEST(Win32ExceptionTest, MessageKeepsTheSystemLineBreakAndIsKept)
{
    Core::Win32Exception exception(ERROR_BROKEN_PIPE);
    const Core::String& first = exception.Message();
    std::string firstText = CoreStringText(first);
    EXPECT_TRUE(EndsWithLineBreak(firstText)) << firstText;
    const Core::String& second = exception.Message();
    // The same address shows that the second call returned the kept member and did not format a
    // new string.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(firstText, CoreStringText(second));
}

TEST(Win32ExceptionTest, GivenMessageWinsOverTheSystemText)
{
    Core::Win32Exception withCode(ERROR_BROKEN_PIPE, "custom text");
    EXPECT_EQ("custom text", CoreStringText(withCode.Message()));
    EXPECT_EQ(static_cast<uint32_t>(ERROR_BROKEN_PIPE), withCode.ErrorCode());

    Core::Win32Exception withoutCode(Core::String("only text"));
    EXPECT_EQ("only text", CoreStringText(withoutCode.Message()));
    EXPECT_EQ(0u, withoutCode.ErrorCode());
}

TEST(Win32ExceptionTest, MessageThroughBaseReferenceIsTheSystemText)
{
    std::string message;
    try {
        // The exception is thrown by value and caught as the base; Message() is virtual, so the
        // override still formats the code.
        throw Core::Win32Exception(ERROR_ACCESS_DENIED);
    } catch (const Core::Exception& e) {
        message = CoreStringText(e.Message());
    }
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED), message);
}

TEST(Win32ExceptionTest, CodeWithoutSystemTextLeavesMessageEmpty)
{
    const uint32_t unknown = 0x2000ABCD;  // customer bit set: never a system code
    // The text is asked for with IGNORE_INSERTS, as Message() does, so an empty result means the
    // system has no text for the code.
    ASSERT_TRUE(SystemText(unknown, FORMAT_MESSAGE_IGNORE_INSERTS).empty());
    Core::Win32Exception exception(unknown);
    // The message is read twice: an empty result is not kept, so the second read formats again and
    // gives the same empty answer.
    EXPECT_EQ(0, exception.Message().Length());
    EXPECT_EQ(0, exception.Message().Length());
}

// The system's text for 193 holds an insert (%1); without arguments it must come back
// as it stands rather than be expanded from a null argument list.
TEST(Win32ExceptionTest, TextWithInsertIsReturnedUnexpanded)
{
    std::string expected = SystemText(ERROR_BAD_EXE_FORMAT, FORMAT_MESSAGE_IGNORE_INSERTS);
    ASSERT_FALSE(expected.empty());
    Core::Win32Exception exception(ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(expected, CoreStringText(exception.Message()));
}

TEST(Win32ExceptionTest, CopyKeepsCodeAndMessage)
{
    Core::Win32Exception original(ERROR_FILE_NOT_FOUND);
    // The copy is made before any read, so its message is empty and it formats its own text from
    // the copied code.
    Core::Win32Exception copyBeforeRead(original);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), copyBeforeRead.ErrorCode());
    EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND), CoreStringText(copyBeforeRead.Message()));

    // This read fills the original's message, so the next copy takes a message that is already
    // set.
    original.Message();
    Core::Win32Exception copyAfterRead(original);
    EXPECT_EQ(CoreStringText(original.Message()), CoreStringText(copyAfterRead.Message()));

    Core::Win32Exception assigned(ERROR_ACCESS_DENIED);
    // Assignment overwrites both the code and the filled message, so ERROR_ACCESS_DENIED no longer
    // shows.
    assigned = original;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), assigned.ErrorCode());
    EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND), CoreStringText(assigned.Message()));
}
