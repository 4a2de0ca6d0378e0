/*
 * Tests for WebException: a message built from a code must equal the text FormatMessageW gives
 * from wininet.dll's table or the system's, converted to ANSI, or else the code in decimal. A
 * message given as text must survive copying, and the exception must be catchable as
 * InvalidOperationException. ExpectedText works the expected text out on its own, independently of
 * the class.
 */
#include "core/net/WebException.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>

#include "core/InvalidOperationException.h"
#include "testing/CoreStringText.h"

using Testing::CoreStringText;

namespace {

std::string ToAnsi(const wchar_t* wide)
{
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string converted(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, -1, &converted[0], size, nullptr, nullptr);
    // The size from the first call counts the terminating NUL, because the length is -1; returning
    // c_str() drops that NUL from the std::string.
    return converted.c_str();
}

// The text for code from wininet.dll's message table, or else from the system's;
// empty when neither has one.
std::string ExpectedText(DWORD code)
{
    // Loaded as a data file for each code and freed below, whether or not the process already has
    // wininet.dll loaded.
    HMODULE wininet = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE);
    wchar_t* wide = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                  FORMAT_MESSAGE_IGNORE_INSERTS | (wininet ? FORMAT_MESSAGE_FROM_HMODULE : 0);
    FormatMessageW(flags, wininet, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                   reinterpret_cast<wchar_t*>(&wide), 0, nullptr);
    std::string text;
    if (wide != nullptr) {
        text = ToAnsi(wide);
        LocalFree(wide);
    }
    if (wininet != nullptr)
        FreeLibrary(wininet);
    return text;
}

}  // namespace

TEST(WebExceptionTest, MessageFromCodeIsTheSystemTextOrTheNumber)
{
    struct Row
    {
        const char* label;
        uint32_t code;
    };
    const Row rows[] = {
        {"Timeout", 12002},       {"NameNotResolved", 12007},
        {"CannotConnect", 12029}, {"SystemCode", ERROR_ACCESS_DENIED},
        {"Unknown", 0x2000ABCD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string expected = ExpectedText(row.code);
        // Mirrors the class's "%d" of the code cast to int; for example, 0x2000ABCD becomes
        // "536915917".
        if (expected.empty())
            expected = std::to_string(static_cast<int>(row.code));
        // Each row passes whether or not a table has text, since the expected value is recomputed
        // here.
        Core::Net::WebException exception(row.code);
        EXPECT_EQ(expected, CoreStringText(exception.Message()));
    }
}

TEST(WebExceptionTest, TextIsKeptAndCopied)
{
    Core::Net::WebException original(Core::String("Cannot reach the server"));
    Core::Net::WebException copy(original);
    EXPECT_EQ("Cannot reach the server", CoreStringText(copy.Message()));
}

TEST(WebExceptionTest, IsCaughtAsInvalidOperation)
{
    std::string message;
    try {
        throw Core::Net::WebException(Core::String("failed"));
    } catch (const Core::InvalidOperationException& e) {
        message = CoreStringText(e.Message());
    }
    EXPECT_EQ("failed", message);
}
