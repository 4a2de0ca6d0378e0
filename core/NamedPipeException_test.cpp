/*
 * Tests that a named-pipe exception built from a system error code carries the system's message
 * text. It also checks that both namespace spellings name one class, caught through its own type
 * and through Win32Exception, and that a copy keeps code and message. SystemText gets the expected
 * text by asking the system directly, so the checks do not depend on the system's language.
 */
#include "core/NamedPipeException.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "testing/CoreStringText.h"

using Testing::CoreStringText;

namespace {

// Asks the system to allocate the message in UTF-16, converts it to the ANSI code page and frees
// the buffer. A code with no message leaves wide null and gives empty text.
std::string SystemText(DWORD code)
{
    wchar_t* wide = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0,
                   reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (wide != nullptr) {
        int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
        std::string converted(size, '\0');
        WideCharToMultiByte(CP_ACP, 0, wide, -1, &converted[0], size, nullptr, nullptr);
        // With a length of -1 the converted size counts the terminating NUL; taking c_str() drops
        // that NUL from the string.
        text = converted.c_str();
        LocalFree(wide);
    }
    return text;
}

}  // namespace

static_assert(std::is_same<Core::Net::NamedPipeException, Core::NamedPipeException>::value,
              "both spellings name one class");

TEST(NamedPipeExceptionTest, BrokenPipeMessageIsTheSystemText)
{
    std::string expected = SystemText(ERROR_BROKEN_PIPE);
    ASSERT_FALSE(expected.empty());
    ASSERT_GE(expected.size(), 2u);
    // System messages end in CR LF, and the exception's Message must keep that ending rather than
    // trim it.
    EXPECT_EQ("\r\n", expected.substr(expected.size() - 2));

    Core::NamedPipeException exception(ERROR_BROKEN_PIPE);
    EXPECT_EQ(expected, CoreStringText(exception.Message()));
    // A second call must return the same text as the first.
    EXPECT_EQ(expected, CoreStringText(exception.Message()));
}

TEST(NamedPipeExceptionTest, NetSpellingIsCaughtAsCoreSpellingAndAsWin32Exception)
{
    uint32_t code = 0;
    try {
        throw Core::Net::NamedPipeException(ERROR_NO_DATA);
    } catch (const Core::NamedPipeException& e) {
        code = e.ErrorCode();
    }
    EXPECT_EQ(static_cast<uint32_t>(ERROR_NO_DATA), code);

    std::string message;
    try {
        throw Core::NamedPipeException(ERROR_PIPE_NOT_CONNECTED);
    } catch (const Core::Win32Exception& e) {
        message = CoreStringText(e.Message());
    }
    EXPECT_EQ(SystemText(ERROR_PIPE_NOT_CONNECTED), message);
}

TEST(NamedPipeExceptionTest, CopyKeepsCodeAndMessage)
{
    Core::NamedPipeException original(ERROR_BROKEN_PIPE, "pipe gone");
    Core::NamedPipeException copy(original);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_BROKEN_PIPE), copy.ErrorCode());
    EXPECT_EQ("pipe gone", CoreStringText(copy.Message()));

    Core::NamedPipeException textOnly(Core::String("text only"));
    // An exception built from text alone reports error code 0.
    EXPECT_EQ(0u, textOnly.ErrorCode());
    EXPECT_EQ("text only", CoreStringText(textOnly.Message()));
}
