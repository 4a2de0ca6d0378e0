/*
 * Exercises RegistryKey against real values under HKEY_CURRENT_USER: ScratchRegistryKey gives each
 * test its own key and writes raw values with Put, and OpenScratch gives the key under test its
 * own handle on the same path. Table tests give each row its own value name, so a row never reads
 * an earlier row's data. Outputs are preset to marker contents ("untouched", "old", "kept"), so a
 * test can see whether a call left them alone, as the class promises on failure.
 */
#include "core/win32/RegistryKey.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Array.h"
#include "core/Collection.h"
#include "core/String.h"
#include "testing/CoreStringText.h"
#include "testing/ScratchRegistryKey.h"

namespace {

using Core::Win32::RegistryKey;
using Testing::CoreStringText;
using Testing::ScratchRegistryKey;

// A second handle on the scratch key, so the RegistryKey under test owns and closes its own.
std::unique_ptr<RegistryKey> OpenScratch(const ScratchRegistryKey& scratch)
{
    // Opened with KEY_READ | KEY_WRITE because several tests write through the key under test as
    // well as read through it.
    HKEY handle = nullptr;
    LONG result =
        RegOpenKeyExA(HKEY_CURRENT_USER, scratch.SubKeyPath().c_str(), 0, KEY_READ | KEY_WRITE, &handle);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions returning
    // void; on failure the key gets a null handle, so later calls answer false or null instead of
    // using an unset handle.
    EXPECT_EQ(ERROR_SUCCESS, result) << "RegOpenKeyExA";
    return std::unique_ptr<RegistryKey>(new RegistryKey(result == ERROR_SUCCESS ? handle : nullptr));
}

// Copies the first count items into a std::vector, so EXPECT_EQ can compare whole arrays and print
// them when they differ.
std::vector<std::string> Items(const Core::Array<Core::String>& values)
{
    std::vector<std::string> items;
    for (int i = 0; i < values.count; ++i)
        items.push_back(CoreStringText(values.items[i]));
    return items;
}

// Each row stores the raw bytes of one type and checks the text GetValue makes of them, or checks
// that it refuses and keeps the marker.
TEST(RegistryKeyTest, TextFormOfEachType)
{
    ScratchRegistryKey scratch("TextFormOfEachType");
    ASSERT_NE(nullptr, scratch.Handle());
    struct Row
    {
        const char* label;
        DWORD type;
        std::string data;  // raw bytes as stored
        bool reads;
        const char* text;
    };
    // Stored in the machine's little-endian layout as FF FF FF FF, which reads back as the signed
    // int32 -1.
    const uint32_t allOnes = 0xFFFFFFFFu;
    const uint64_t five = 5;
    // The largest uint64_t; it must print in full, which shows that REG_QWORD is read unsigned.
    const uint64_t bigQword = 18446744073709551615ull;
    // The two-byte REG_DWORD 07 01 reads as 0x0107 = 263: GetValue pads its block to 8 zeroed
    // bytes, so copying 4 bytes sees 07 01 00 00, and the one-byte REG_QWORD likewise reads 9.
    // "a\0b" has no terminators, and each item stops at the end of the data. A lone "\0" is under
    // 2 bytes, so the array form leaves its fresh empty array as it is and the joined text is
    // empty; "\0\0" gives one empty item, which is also empty text.
    const Row rows[] = {
        {"REG_SZ with its NUL", REG_SZ, std::string("hello\0", 6), true, "hello"},
        {"REG_SZ without its NUL", REG_SZ, std::string("2024-03-05T14:07:09"), true, "2024-03-05T14:07:09"},
        {"REG_SZ cut at the first NUL", REG_SZ, std::string("ab\0cd\0", 6), true, "ab"},
        {"REG_SZ empty", REG_SZ, std::string(), true, ""},
        {"REG_EXPAND_SZ kept literal", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9), true, "%TEMP%\\x"},
        {"REG_DWORD all ones is -1", REG_DWORD, std::string(reinterpret_cast<const char*>(&allOnes), 4), true,
         "-1"},
        {"REG_DWORD of two bytes zero-extended", REG_DWORD, std::string("\x07\x01", 2), true, "263"},
        {"REG_QWORD 5", REG_QWORD, std::string(reinterpret_cast<const char*>(&five), 8), true, "5"},
        {"REG_QWORD unsigned", REG_QWORD, std::string(reinterpret_cast<const char*>(&bigQword), 8), true,
         "18446744073709551615"},
        {"REG_QWORD of one byte zero-extended", REG_QWORD, std::string("\x09", 1), true, "9"},
        {"REG_MULTI_SZ joined", REG_MULTI_SZ, std::string("a\0b\0\0", 5), true, "a\r\nb"},
        {"REG_MULTI_SZ without terminators", REG_MULTI_SZ, std::string("a\0b", 3), true, "a\r\nb"},
        {"REG_MULTI_SZ with no item", REG_MULTI_SZ, std::string("\0", 1), true, ""},
        {"REG_MULTI_SZ of the empty text only", REG_MULTI_SZ, std::string("\0\0", 2), true, ""},
        {"REG_BINARY refused", REG_BINARY, std::string("\x01\x02", 2), false, nullptr},
    };
    // Opened once for the whole table; values are put through the scratch helper and read through
    // this separate handle.
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Gives "value0", "value1", and so on: one fresh name for each row.
        std::string name = "value" + std::to_string(index++);
        ASSERT_TRUE(
            scratch.Put(name.c_str(), row.type, row.data.data(), static_cast<DWORD>(row.data.size())));
        // A marker that every refused row must leave in place, since outputs are written only on
        // success.
        Core::String value("untouched");
        EXPECT_EQ(row.reads, key->GetValue(Core::String(name.c_str()), value));
        EXPECT_EQ(row.reads ? row.text : "untouched", CoreStringText(value));
    }
}

// For a missing name the first RegQueryValueExA fails, and both forms return false before touching
// their outputs.
TEST(RegistryKeyTest, MissingValueAnswersFalseAndLeavesOutputs)
{
    ScratchRegistryKey scratch("MissingValue");
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    Core::String value("untouched");
    EXPECT_FALSE(key->GetValue(Core::String("NoSuchValue"), value));
    EXPECT_EQ("untouched", CoreStringText(value));

    Core::Array<Core::String> values;
    values.Resize(1);
    values.items[0] = "kept";
    EXPECT_FALSE(key->GetValue(Core::String("NoSuchValue"), values));
    EXPECT_EQ(std::vector<std::string>{"kept"}, Items(values));
}

// Each row starts from the one-item array {"old"}, which tells rows that leave the array untouched
// apart from rows that produce items.
TEST(RegistryKeyTest, ArrayFormTable)
{
    ScratchRegistryKey scratch("ArrayFormTable");
    struct Row
    {
        const char* label;
        DWORD type;
        std::string data;
        bool reads;
        std::vector<std::string> items;  // the array afterwards (it starts as {"old"})
    };
    // "a\0\0b\0\0" gives only {"a"}: after "a" the scan is at byte 2, a NUL, so the empty text
    // ends the items and "b" is never reached. Empty data still gets a 1-byte block, and with 0 or
    // 1 stored bytes the method answers true before Resize, which keeps {"old"}. Refused types
    // fail at the type check, also before Resize.
    const Row rows[] = {
        {"two items", REG_MULTI_SZ, std::string("a\0b\0\0", 5), true, {"a", "b"}},
        {"items end at the first empty text", REG_MULTI_SZ, std::string("a\0\0b\0\0", 6), true, {"a"}},
        {"last item without its NUL", REG_MULTI_SZ, std::string("one\0two", 7), true, {"one", "two"}},
        {"one byte leaves the array untouched", REG_MULTI_SZ, std::string("\0", 1), true, {"old"}},
        {"empty data leaves the array untouched", REG_MULTI_SZ, std::string(), true, {"old"}},
        {"only the terminating text gives one empty item", REG_MULTI_SZ, std::string("\0\0", 2), true, {""}},
        {"REG_SZ refused", REG_SZ, std::string("a\0", 2), false, {"old"}},
        {"REG_BINARY refused", REG_BINARY, std::string("a\0b\0\0", 5), false, {"old"}},
    };
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string name = "multi" + std::to_string(index++);
        ASSERT_TRUE(
            scratch.Put(name.c_str(), row.type, row.data.data(), static_cast<DWORD>(row.data.size())));
        Core::Array<Core::String> values;
        values.Resize(1);
        values.items[0] = "old";
        // The rows that leave the array untouched still answer true; only a missing value or
        // another type answers false.
        EXPECT_EQ(row.reads, key->GetValue(Core::String(name.c_str()), values));
        EXPECT_EQ(row.items, Items(values));
    }
}

// The raw form reports the stored size and type and copies the bytes without reading them as
// anything.
TEST(RegistryKeyTest, RawFormReadsAnyTypeIntoTheCallersBuffer)
{
    ScratchRegistryKey scratch("RawForm");
    const uint8_t record[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(scratch.Put("Record", REG_BINARY, record, sizeof record));
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);

    // 8 bytes for a 6-byte record, so the call must shrink size to the bytes actually stored.
    uint8_t buffer[8] = {};
    uint32_t size = sizeof buffer;
    uint32_t type = 0;
    ASSERT_TRUE(key->GetValue(Core::String("Record"), buffer, size, &type));
    EXPECT_EQ(6u, size);
    EXPECT_EQ(static_cast<uint32_t>(REG_BINARY), type);
    EXPECT_EQ(0, std::memcmp(record, buffer, sizeof record));

    // Too small a buffer: refused, size untouched.
    uint8_t small[4] = {};
    // RegQueryValueExA answers ERROR_MORE_DATA here, and the method returns before copying the
    // registry's count into size, so smallSize keeps 4 although the value holds 6 bytes.
    uint32_t smallSize = sizeof small;
    EXPECT_FALSE(key->GetValue(Core::String("Record"), small, smallSize));
    EXPECT_EQ(4u, smallSize);
}

// Names come in the registry's enumeration order, which the test does not rely on: it sorts them
// before comparing.
TEST(RegistryKeyTest, ValueNamesCollectionAppendsAndArrayReplaces)
{
    ScratchRegistryKey scratch("ValueNames");
    // sizeof data is 2, so each value is stored with its NUL.
    const char data[] = "x";
    ASSERT_TRUE(scratch.Put("First", REG_SZ, data, sizeof data));
    ASSERT_TRUE(scratch.Put("Second", REG_SZ, data, sizeof data));
    ASSERT_TRUE(scratch.Put("Third", REG_SZ, data, sizeof data));
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);

    Core::Collection<Core::String> names;
    // An earlier entry that must stay first, which proves that the Collection form appends.
    names.Add(Core::String("Earlier"));
    ASSERT_TRUE(key->GetValueNames(names));
    std::vector<std::string> collected;
    for (auto* node = names.head; node != nullptr; node = node->next)
        collected.push_back(CoreStringText(node->value));
    ASSERT_EQ(4u, collected.size());
    EXPECT_EQ("Earlier", collected[0]);
    std::vector<std::string> found(collected.begin() + 1, collected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{"First", "Second", "Third"}), found);

    Core::Array<Core::String> array;
    // Five slots, one of them filled: afterwards the array holds exactly the three names, because
    // Resize(found.Count()) sets its size and the copy loop fills every slot.
    array.Resize(5);
    array.items[0] = "Earlier";
    ASSERT_TRUE(key->GetValueNames(array));
    std::vector<std::string> replaced = Items(array);
    std::sort(replaced.begin(), replaced.end());
    EXPECT_EQ((std::vector<std::string>{"First", "Second", "Third"}), replaced);
}

// With no values valueCount is 0, so the loop never runs and both forms answer true with nothing
// found; the array shrinks from 2 to 0.
TEST(RegistryKeyTest, ValueNamesOfAnEmptyKey)
{
    ScratchRegistryKey scratch("ValueNamesEmpty");
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    Core::Array<Core::String> array;
    array.Resize(2);
    ASSERT_TRUE(key->GetValueNames(array));
    EXPECT_EQ(0, array.count);
    Core::Collection<Core::String> names;
    ASSERT_TRUE(key->GetValueNames(names));
    EXPECT_EQ(0, names.Count());
}

// The system refuses a null handle, so RegQueryInfoKeyW and RegQueryValueExA fail, the getters
// answer false and the subkey calls answer null; the destructor skips RegCloseKey because the
// handle is null.
TEST(RegistryKeyTest, KeyWithoutAHandleAnswersFalseAndNull)
{
    RegistryKey closed(nullptr);
    Core::Collection<Core::String> names;
    EXPECT_FALSE(closed.GetValueNames(names));
    Core::Array<Core::String> array;
    EXPECT_FALSE(closed.GetValueNames(array));
    Core::String value("untouched");
    EXPECT_FALSE(closed.GetValue(Core::String("x"), value));
    EXPECT_EQ("untouched", CoreStringText(value));
    EXPECT_EQ(nullptr, closed.CreateSubKey(Core::String("x")));
    EXPECT_EQ(nullptr, closed.OpenSubKey("x"));
    EXPECT_FALSE(closed.SetValue(Core::String("x"), 1u));
}

// Checks that CreateSubKey both creates and reopens a key, and the exact REG_DWORD that SetValue
// writes.
TEST(RegistryKeyTest, CreateSubKeyCreatesThenOpensAndSetValueReadsBack)
{
    ScratchRegistryKey scratch("CreateSubKey");
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);

    std::unique_ptr<RegistryKey> created(key->CreateSubKey(Core::String("Child")));
    ASSERT_NE(nullptr, created);
    ASSERT_TRUE(created->SetValue(Core::String("Count"), 42u));
    // Reads back below as "-1", because a REG_DWORD is read as signed.
    ASSERT_TRUE(created->SetValue(Core::String("Max"), 0xFFFFFFFFu));

    // Creating it again opens the same key.
    std::unique_ptr<RegistryKey> again(key->CreateSubKey(Core::String("Child")));
    ASSERT_NE(nullptr, again);
    Core::String text;
    ASSERT_TRUE(again->GetValue(Core::String("Count"), text));
    EXPECT_EQ("42", CoreStringText(text));
    ASSERT_TRUE(again->GetValue(Core::String("Max"), text));
    EXPECT_EQ("-1", CoreStringText(text));

    // Queried directly to see the stored type and size: 4 bytes, the sizeof of uint32_t.
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(again->Handle(), "Count", nullptr, &type, nullptr, &size));
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);
    EXPECT_EQ(4u, size);
}

TEST(RegistryKeyTest, OpenSubKeyReadsAndRefusesMissingKeys)
{
    ScratchRegistryKey scratch("OpenSubKey");
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    // A two-level path: RegCreateKeyExA also creates the missing intermediate key "Inner".
    std::unique_ptr<RegistryKey> created(key->CreateSubKey(Core::String("Inner\\Deeper")));
    ASSERT_NE(nullptr, created);
    // Five bytes with no NUL; GetValue bounds the text by the data's size, which gives "value".
    ASSERT_TRUE(created->SetStringValue(Core::String("Name"), "value", 5));

    std::unique_ptr<RegistryKey> opened(key->OpenSubKey("Inner\\Deeper"));
    ASSERT_NE(nullptr, opened);
    Core::String text;
    ASSERT_TRUE(opened->GetValue(Core::String("Name"), text));
    EXPECT_EQ("value", CoreStringText(text));
    // Opened for reading only.
    EXPECT_FALSE(opened->SetValue(Core::String("Other"), 1u));

    // For a missing key RegOpenKeyExA fails, so OpenSubKey returns null.
    EXPECT_EQ(nullptr, key->OpenSubKey("NoSuchKey"));
}

TEST(RegistryKeyTest, StringSetterWritesExactlyTheBytesGiven)
{
    ScratchRegistryKey scratch("StringSetter");
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    // The byte after the count is not NUL here: the system adds a NUL to a REG_SZ whose
    // next byte happens to be one, which would hide whether the count was honoured.
    const char* stamp = "2024-03-05T14:07:09";
    const char* source = "2024-03-05T14:07:09+tail";
    // Only the first 19 bytes, the stamp, are written; "+tail" is left out.
    ASSERT_TRUE(key->SetStringValue(Core::String("LastUpdateUtc"), source, 19));

    char raw[32] = {};
    DWORD size = sizeof raw;
    DWORD type = 0;
    ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key->Handle(), "LastUpdateUtc", nullptr, &type,
                                              reinterpret_cast<BYTE*>(raw), &size));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    // A size of 19 confirms that SetStringValue added no NUL.
    EXPECT_EQ(19u, size);

    Core::String text;
    ASSERT_TRUE(key->GetValue(Core::String("LastUpdateUtc"), text));
    EXPECT_EQ(stamp, CoreStringText(text));

    // A null text with a non-zero count is refused before any registry call.
    EXPECT_FALSE(key->SetStringValue(Core::String("Null"), nullptr, 3));
}

TEST(RegistryKeyTest, RawSetterWritesBinaryRecords)
{
    ScratchRegistryKey scratch("RawSetter");
    std::unique_ptr<RegistryKey> key = OpenScratch(scratch);
    // The bytes are i * 11, from 0 up to 253: they all fit in a byte and all differ, so memcmp
    // catches any misplaced byte.
    uint8_t record[24];
    for (int i = 0; i < 24; ++i)
        record[i] = static_cast<uint8_t>(i * 11);
    ASSERT_TRUE(key->SetRawValue(Core::String("Statistics"), REG_BINARY, record, sizeof record));

    uint8_t back[24] = {};
    uint32_t size = sizeof back;
    uint32_t type = 0;
    ASSERT_TRUE(key->GetValue(Core::String("Statistics"), back, size, &type));
    EXPECT_EQ(24u, size);
    EXPECT_EQ(static_cast<uint32_t>(REG_BINARY), type);
    EXPECT_EQ(0, std::memcmp(record, back, sizeof record));
}

// Shows that the destructor closes the handle it was given.
TEST(RegistryKeyTest, DestructorClosesTheHandle)
{
    ScratchRegistryKey scratch("DestructorCloses");
    HKEY handle = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExA(HKEY_CURRENT_USER, scratch.SubKeyPath().c_str(), 0, KEY_READ, &handle));
    {
        RegistryKey key(handle);
        EXPECT_EQ(handle, key.Handle());
    }
    // Once the scope ends the handle is closed, so a query through it must fail.
    DWORD values = 0;
    EXPECT_NE(ERROR_SUCCESS, RegQueryInfoKeyA(handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              &values, nullptr, nullptr, nullptr, nullptr));
}

}  // namespace
