/*
 * Compares SystemMessage and SystemMessageLine with FormatMessageA called directly, and checks
 * that a code without a system text gives an empty line.
 */
#include "testing/SystemMessage.h"

#include "core/win32/Windows.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(SystemMessageTest, TheLineIsTheSystemsTextWithoutItsLineBreak)
{
    char raw[512] = {};
    ASSERT_NE(0u, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 ERROR_ACCESS_DENIED, 0, raw, sizeof(raw), nullptr));
    EXPECT_EQ(std::string(raw), Testing::SystemMessage(ERROR_ACCESS_DENIED));
    std::string expected(raw);
    // Trims only line breaks and spaces, while SystemMessageLine also trims tabs; the two agree as
    // long as the text does not end in a tab.
    while (!expected.empty() &&
           (expected.back() == '\n' || expected.back() == '\r' || expected.back() == ' '))
        expected.pop_back();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, Testing::SystemMessageLine(ERROR_ACCESS_DENIED));
}

TEST(SystemMessageTest, CodeWithoutATextHasAnEmptyLine)
{
    EXPECT_EQ("", Testing::SystemMessageLine(0xDEADBEEF));
}

}  // namespace
