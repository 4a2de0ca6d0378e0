/*
 * Checks the name byte classes against spelled-out expectations: a table of names for IsValidName,
 * and every byte value for the three class predicates.
 */
#include "core/xml/XmlName.h"

#include <gtest/gtest.h>

#include "core/String.h"

using Core::String;

TEST(XmlNameTest, IsValidNameTable)
{
    struct Row
    {
        const char* name;
        bool valid;
    };
    // Rejected: an empty name, a leading -, . or digit, whitespace, punctuation other than _ : -
    // ., and bytes outside ASCII. A colon is accepted at any position, as in ns:el.
    static const Row rows[] = {
        {"", false},     {"a", true},      {"Z", true},     {"_", true},      {":", true},
        {"a-b.c", true}, {"a1_:-.", true}, {"-a", false},   {".a", false},    {"1x", false},
        {"a b", false},  {"a\tb", false},  {"a/b", false},  {"a\xE9", false}, {"\xC4", false},
        {"a>", false},   {"x=", false},    {"ns:el", true}, {"A-1", true},    {"#text", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.valid, Core::Xml::IsValidName(String(row.name)));
    }
}

TEST(XmlNameTest, ByteClasses)
{
    // All 256 values are covered, so any byte outside the listed ASCII ranges must be refused.
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        uint8_t b = static_cast<uint8_t>(c);
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        EXPECT_EQ(letter || c == '_' || c == ':', Core::Xml::IsNameStartByte(b));
        EXPECT_EQ(letter || digit || c == '_' || c == ':' || c == '-' || c == '.', Core::Xml::IsNameByte(b));
        EXPECT_EQ(c == ' ' || c == '\t' || c == '\r' || c == '\n', Core::Xml::IsWhitespaceByte(b));
    }
}
