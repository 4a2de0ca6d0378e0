/*
 * Checks CommandLine's three entry points: SplitAtBlanks turns one wide line into narrow parts,
 * FromArguments drops the program name, and the constructor scans arguments against a switch table
 * to pick a winner and keep switch values. The table-driven tests run each row under SCOPED_TRACE,
 * so a failure names its row. Core::String results are compared as std::string through
 * Testing::CoreStringText.
 */
#include "service/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/CoreStringText.h"

namespace {

using Action = Tollbeck::ServiceSwitch::Action;

// Builds one Core::String per literal, in order; an empty list gives an empty vector.
std::vector<Core::String> Arguments(std::initializer_list<const char*> texts)
{
    std::vector<Core::String> arguments;
    for (const char* text : texts) {
        arguments.push_back(text);
    }
    return arguments;
}

// Only a single blank separates parts. An empty line still gives one empty part, two blanks give
// an empty part between them, and a tab stays inside its part. Letters in the Latin-1 range come
// out as their single bytes, for example U+00E9 as 0xE9.
TEST(CommandLineTest, SplitAtBlanksKeepsEveryPartAndConvertsToAnsi)
{
    struct Row
    {
        const char* label;
        const wchar_t* line;
        std::vector<std::string> parts;
    } rows[] = {
        {"empty", L"", {""}},
        {"one", L"/install", {"/install"}},
        {"two", L"/install /start", {"/install", "/start"}},
        {"double blank", L"/a  /b", {"/a", "", "/b"}},
        {"tab is no separator", L"/a\t/b", {"/a\t/b"}},
        {"Latin-1 letter", L"/d\u00e9j\u00e0", {"/d\xe9j\xe0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<Core::String> parts = Tollbeck::CommandLine::SplitAtBlanks(row.line);
        std::vector<std::string> texts;
        for (const Core::String& part : parts) {
            texts.push_back(Testing::CoreStringText(part));
        }
        EXPECT_EQ(row.parts, texts);
    }
}

TEST(CommandLineTest, FromArgumentsLeavesTheProgramNameOut)
{
    // Writable arrays, because argv is a wchar_t** as wmain receives it.
    wchar_t program[] = L"C:\\x\\Junkwatch.exe";
    wchar_t first[] = L"/RUN";
    wchar_t second[] = L"extra";
    wchar_t* argv[] = {program, first, second};
    std::vector<Core::String> arguments = Tollbeck::CommandLine::FromArguments(3, argv);
    ASSERT_EQ(2u, arguments.size());
    EXPECT_EQ("/RUN", Testing::CoreStringText(arguments[0]));
    EXPECT_EQ("extra", Testing::CoreStringText(arguments[1]));
    // An argc of 1 holds only the program name, so no argument is left.
    EXPECT_TRUE(Tollbeck::CommandLine::FromArguments(1, argv).empty());
}

// The /help row is the only one with true in the third field, and the rows below show it winning
// as soon as it is seen. The switches ending in a colon take a value. /product: has Action::None,
// so it carries a value but never acts.
const Tollbeck::ServiceSwitch ValueTable[] = {
    {"/help", Action::Program, true},   {"/updatefile:", Action::Program, false},
    {"/hash:", Action::Program, false}, {"/install", Action::Install, false},
    {"/product:", Action::None, false},
};

// Only switches ending in a colon match by prefix; the others need a whole match, in any case.
// Once the scan ends, the winner is the seen switch earliest in the table, so /hash: beats
// /install whatever their order. An empty value counts as not given and also clears an earlier
// value.
TEST(CommandLineTest, ValueSwitchesMatchByPrefixAndTheLastValueWins)
{
    struct Row
    {
        const char* label;
        std::vector<Core::String> arguments;
        const char* chosen;  // null: none
        const char* hash;
        const char* product;
    } rows[] = {
        {"value by prefix, any case", Arguments({"/HASH:File.bin"}), "/hash:", "File.bin", ""},
        {"later value replaces", Arguments({"/hash:a", "/hash:b"}), "/hash:", "b", ""},
        {"empty value is not given", Arguments({"/hash:"}), nullptr, "", ""},
        {"empty value replaces a given one", Arguments({"/hash:a", "/hash:"}), nullptr, "", ""},
        {"value-only switch never acts", Arguments({"/product:Antispam"}), nullptr, "", "Antispam"},
        {"table order wins after the scan", Arguments({"/install", "/hash:x"}), "/hash:", "x", ""},
        {"immediate wins at once", Arguments({"/hash:x", "/help", "/hash:y"}), "/help", "x", ""},
        {"whole match only without a value", Arguments({"/installer", "/hel"}), nullptr, "", ""},
        {"arguments without a slash are ignored", Arguments({"install", "hash:x"}), nullptr, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // 5 is ValueTable's entry count and must follow the table.
        Tollbeck::CommandLine commandLine(ValueTable, 5, row.arguments);
        if (row.chosen) {
            ASSERT_NE(nullptr, commandLine.Chosen());
            EXPECT_STREQ(row.chosen, commandLine.Chosen()->text);
        } else {
            EXPECT_EQ(nullptr, commandLine.Chosen());
        }
        EXPECT_EQ(row.hash, Testing::CoreStringText(commandLine.Value("/hash:")));
        EXPECT_EQ(row.product, Testing::CoreStringText(commandLine.Value("/product:")));
        // In these rows, Has is true exactly when a non-empty value was kept.
        EXPECT_EQ(row.product[0] != '\0', commandLine.Has("/product:"));
    }
}

// Text that names no table entry is never present and gives an empty value.
TEST(CommandLineTest, UnknownSwitchTextHasNoValue)
{
    Tollbeck::CommandLine commandLine(ValueTable, 5, Arguments({"/hash:x"}));
    EXPECT_FALSE(commandLine.Has("/nothing"));
    EXPECT_EQ("", Testing::CoreStringText(commandLine.Value("/nothing")));
}

}  // namespace
