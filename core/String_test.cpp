/*
 * Exercises Core::String through its public calls and also through its fields data, length,
 * capacity and heap, which the tests read and sometimes set directly. WellFormed checks the
 * invariants after each change, AllZero inspects raw buffer bytes, and Fill preloads arrays so
 * tests can see whether a call replaced or kept earlier items. Results are compared as text
 * through CoreStringText. Most tests are tables of cases run under SCOPED_TRACE, so a failure
 * names its case. The growth and wipe tests also check buffer sizes and memory contents, using the
 * Windows heap and code-page calls.
 */
#include "core/String.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/Array.h"
#include "testing/CoreStringText.h"

using Core::Array;
using Core::String;
using Testing::CoreStringText;

namespace {

// The invariants every String keeps: no buffer means length and capacity 0; with a
// buffer, 0 <= length <= capacity and data[length] is NUL.
::testing::AssertionResult WellFormed(const String& s)
{
    // The no-buffer case is checked first, because without a buffer data[length] cannot be read.
    if (!s.data) {
        if (s.length != 0 || s.capacity != 0)
            return ::testing::AssertionFailure()
                   << "no buffer but length " << s.length << ", capacity " << s.capacity;
        return ::testing::AssertionSuccess();
    }
    if (s.length < 0 || s.length > s.capacity)
        return ::testing::AssertionFailure() << "length " << s.length << " outside capacity " << s.capacity;
    // This read is valid only after the range check above, because the buffer has capacity + 1
    // bytes and length is at most capacity.
    if (s.data[s.length] != '\0')
        return ::testing::AssertionFailure() << "no terminator at " << s.length;
    return ::testing::AssertionSuccess();
}

// Callers pass capacity + 1 as the count so the terminator slot past the capacity is checked too.
bool AllZero(const char* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != '\0')
            return false;
    }
    return true;
}

void Fill(Array<String>& array, std::initializer_list<const char*> texts)
{
    // Resizing to the list's size and assigning each text through String's const char* assignment
    // leaves exactly these items. A later call's effect on the count and contents is then visible.
    array.Resize(static_cast<int>(texts.size()));
    int i = 0;
    for (const char* text : texts)
        array.items[i++] = text;
}

}  // namespace

// --- Construction and assignment -------------------------------------------------------

TEST(StringTest, ConstructsFromNarrowText)
{
    struct Case
    {
        const char* label;
        const char* text;
        bool hasBuffer;
        const char* expected;
    };
    // Null and "" both end with no buffer, while any non-empty text gets a buffer of exactly its
    // length: "Hello, World" has length and capacity 12.
    static const Case cases[] = {
        {"null", nullptr, false, ""},
        {"empty", "", false, ""},
        {"one char", "x", true, "x"},
        {"text", "Hello, World", true, "Hello, World"},
        {"high bytes", "caf\xe9", true, "caf\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        EXPECT_TRUE(WellFormed(s));
        EXPECT_EQ(c.hasBuffer, s.data != nullptr);
        EXPECT_EQ(CoreStringText(s), c.expected);
        EXPECT_EQ(s.Length(), static_cast<int>(strlen(c.expected)));
        // Sized exactly: no spare room for a text copy.
        EXPECT_EQ(s.capacity, s.Length());
        // The process heap is the heap a String records by default;
        // GrowingLeavesNoCopyOfTheTextBehind sets a private one instead.
        EXPECT_EQ(s.heap, GetProcessHeap());
    }
}

TEST(StringTest, DefaultAndEmptyHoldNoBuffer)
{
    String a;
    String b = String::Empty();
    // Empty() and the default constructor must agree: no buffer, zero length and capacity, and the
    // process heap.
    for (const String* s : {&a, &b}) {
        EXPECT_EQ(s->data, nullptr);
        EXPECT_EQ(s->Length(), 0);
        EXPECT_EQ(s->capacity, 0);
        EXPECT_EQ(s->heap, GetProcessHeap());
    }
}

TEST(StringTest, ConstructsFromWideText)
{
    // A null wide pointer gives no buffer, like the narrow null case.
    String fromNull(static_cast<const wchar_t*>(nullptr));
    EXPECT_EQ(fromNull.data, nullptr);
    EXPECT_EQ(fromNull.Length(), 0);

    // From L"" there is a buffer, holding the empty text.
    String fromEmpty(L"");
    ASSERT_NE(fromEmpty.data, nullptr);
    EXPECT_EQ(fromEmpty.Length(), 0);
    EXPECT_TRUE(WellFormed(fromEmpty));

    String ascii(L"Vantrel Mail");
    EXPECT_EQ(CoreStringText(ascii), "Vantrel Mail");
    EXPECT_TRUE(WellFormed(ascii));
}

TEST(StringTest, WideTextGoesThroughTheAnsiCodePage)
{
    // Wide text is converted through the process ANSI code page, so the expected high bytes hold
    // only under 1252; on any other page the test is skipped rather than failed.
    if (GetACP() != 1252)
        GTEST_SKIP() << "the test prefix pins code page 1252; this one runs " << GetACP();
    String s(L"caf\u00e9 \u00fc");
    EXPECT_EQ(CoreStringText(s), "caf\xe9 \xfc");
    EXPECT_TRUE(WellFormed(s));
}

TEST(StringTest, WideAssignmentReplacesAndNullFrees)
{
    String s("something longer");
    // The shorter wide text replaces the longer one in place, and the result must still be well
    // formed; a null wide pointer then frees the buffer.
    s = L"abc";
    EXPECT_EQ(CoreStringText(s), "abc");
    EXPECT_TRUE(WellFormed(s));
    s = static_cast<const wchar_t*>(nullptr);
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.Length(), 0);
}

TEST(StringTest, ConstructsFromPartOfABuffer)
{
    struct Case
    {
        const char* label;
        int start;
        int count;
        const char* buffer;
        const char* expected;
        bool hasBuffer;
    };
    // The first number is an offset into the buffer and the second is a count: start 2 and count 3
    // of "abcdefg" gives "cde". A zero or negative count, or a null buffer, gives no buffer at
    // all.
    static const Case cases[] = {
        {"middle", 2, 3, "abcdefg", "cde", true},  {"whole", 0, 3, "abc", "abc", true},
        {"count zero", 1, 0, "abc", "", false},    {"count negative", 1, -4, "abc", "", false},
        {"null buffer", 0, 3, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start, c.count, c.buffer);
        EXPECT_TRUE(WellFormed(s));
        EXPECT_EQ(c.hasBuffer, s.data != nullptr);
        EXPECT_EQ(CoreStringText(s), c.expected);
    }
}

TEST(StringTest, CopiesAreDeep)
{
    String original("abc");
    String copy(original);
    ASSERT_NE(copy.data, nullptr);
    EXPECT_NE(copy.data, original.data);
    // Writing through the copy's operator[] must not reach the original, which shows the copy has
    // its own buffer.
    copy[0] = 'X';
    EXPECT_EQ(CoreStringText(original), "abc");
    EXPECT_EQ(CoreStringText(copy), "Xbc");

    String assigned;
    assigned = original;
    EXPECT_NE(assigned.data, original.data);
    EXPECT_EQ(CoreStringText(assigned), "abc");

    // Copying an empty String allocates nothing.
    String emptyCopy{String()};
    EXPECT_EQ(emptyCopy.data, nullptr);
}

TEST(StringTest, AssigningEmptyOrNullFreesTheBuffer)
{
    String s("abc");
    // Assigning "" frees the buffer, whereas a shorter non-empty text keeps it, as the next test
    // shows.
    s = "";
    EXPECT_EQ(s.data, nullptr);
    s = "abc";
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.data, nullptr);
    s = "abc";
    s = String();
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.Length(), 0);
}

TEST(StringTest, AssignmentKeepsALargerBuffer)
{
    String s("a long text here");
    int capacity = s.capacity;
    // "a long text here" is 16 characters, so the 16-byte buffer is reused for "ab": the length
    // drops to 2 while the capacity stays 16.
    s = "ab";
    EXPECT_EQ(s.capacity, capacity);
    EXPECT_EQ(CoreStringText(s), "ab");
    EXPECT_TRUE(WellFormed(s));
}

TEST(StringTest, SelfAssignmentAndOwnTextAreSafe)
{
    String s("abcdef");
    String& alias = s;
    // Assigning through a reference to the same String must leave the text whole.
    s = alias;
    EXPECT_EQ(CoreStringText(s), "abcdef");
    EXPECT_TRUE(WellFormed(s));

    // The source overlaps the destination.
    s = s.data + 2;
    // s.data + 2 points into the destination's own buffer, so the copy runs over bytes it also
    // reads. The result "cdef" shows that the overlap is tolerated.
    EXPECT_EQ(CoreStringText(s), "cdef");
    EXPECT_TRUE(WellFormed(s));
}

// --- Format ------------------------------------------------------------------------------

TEST(StringTest, FormatsLikePrintf)
{
    EXPECT_EQ(CoreStringText(String::Format("%d", 7)), "7");
    // %ls takes a wide argument, which Format writes as narrow text in the result.
    EXPECT_EQ(CoreStringText(String::Format("%s=%d;%ls", "key", -12, L"wide")), "key=-12;wide");
    EXPECT_EQ(CoreStringText(String::Format("%08X", 0xBEEFu)), "0000BEEF");

    String big = String::Format("%s%s", std::string(300, 'x').c_str(), std::string(200, 'y').c_str());
    // 300 + 200 gives 500 characters, and a capacity of 500 shows the result is sized exactly to
    // the formatted length.
    EXPECT_EQ(big.Length(), 500);
    EXPECT_EQ(big.capacity, 500);
    EXPECT_TRUE(WellFormed(big));
}

TEST(StringTest, FormatOfNothingIsEmpty)
{
    // A null format gives no buffer, while an empty format and an empty argument give length 0
    // with a well-formed String.
    String fromNull = String::Format(nullptr);
    EXPECT_EQ(fromNull.data, nullptr);
    EXPECT_EQ(fromNull.Length(), 0);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
    String fromEmpty = String::Format("");
#pragma GCC diagnostic pop
    EXPECT_EQ(fromEmpty.Length(), 0);
    EXPECT_TRUE(WellFormed(fromEmpty));
    String emptyArgument = String::Format("%s", "");
    EXPECT_EQ(emptyArgument.Length(), 0);
    EXPECT_TRUE(WellFormed(emptyArgument));
}

// --- Access and size ---------------------------------------------------------------------

TEST(StringTest, GetAtChecksTheBounds)
{
    struct Case
    {
        const char* label;
        const char* text;
        int index;
        bool found;
        char expected;
    };
    static const Case cases[] = {
        {"first", "abc", 0, true, 'a'},      {"last", "abc", 2, true, 'c'},
        {"at length", "abc", 3, false, 0},   {"negative", "abc", -1, false, 0},
        {"no buffer", nullptr, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        char got = '?';
        EXPECT_EQ(s.GetAt(c.index, got), c.found);
        // GetAt writes its output only when it finds a character, so a miss leaves the '?'
        // sentinel in place.
        EXPECT_EQ(got, c.found ? c.expected : '?');
    }
}

TEST(StringTest, CharEqualsAtIgnoresCase)
{
    struct Case
    {
        const char* label;
        const char* text;
        int index;
        char c;
        bool expected;
    };
    // An index equal to the length compares against the terminator, so index 3 of "abc" with '\0'
    // is true, but index 4 is false. Case is folded only for letters: '[' and '{' differ by 0x20
    // just as 'A' and 'a' do, yet they stay unequal, and so do the two high bytes.
    static const Case cases[] = {
        {"same", "abc", 1, 'b', true},
        {"other case", "abc", 1, 'B', true},
        {"different", "abc", 1, 'c', false},
        {"terminator at length", "abc", 3, '\0', true},
        {"past length", "abc", 4, '\0', false},
        {"negative", "abc", -1, 'a', false},
        {"no buffer", nullptr, 0, '\0', false},
        {"non-letters exact", "a[c", 1, '{', false},
        {"high bytes exact", "\xe9", 0, '\xc9', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(String(c.text).CharEqualsAt(c.index, c.c), c.expected);
    }
}

TEST(StringTest, ReserveAllocatesExactlyAndNeverShrinks)
{
    String s;
    ASSERT_TRUE(s.Reserve(10));
    ASSERT_NE(s.data, nullptr);
    EXPECT_EQ(s.capacity, 10);
    EXPECT_EQ(s.Length(), 0);
    // A new buffer from Reserve is zeroed over capacity + 1 bytes, which includes the terminator
    // slot past the capacity.
    EXPECT_TRUE(AllZero(s.data, 11));
    ASSERT_TRUE(s.Append("abc"));
    EXPECT_EQ(s.capacity, 10);  // room was there

    // A request smaller than the current capacity keeps both the 10-byte buffer and its text.
    EXPECT_TRUE(s.Reserve(4));
    EXPECT_EQ(s.capacity, 10);
    EXPECT_EQ(CoreStringText(s), "abc");

    EXPECT_TRUE(s.Reserve(20));
    EXPECT_EQ(s.capacity, 20);
    EXPECT_EQ(CoreStringText(s), "abc");
    // From offset 3, 18 bytes run through index 20, the new terminator slot. They cover the old
    // terminator, the old spare room and the grown part.
    EXPECT_TRUE(AllZero(s.data + 3, 18));  // the grown part is zeroed

    // Reserve(0) frees the buffer and resets length and capacity. A negative size on a String with
    // no buffer also returns true and allocates nothing.
    EXPECT_TRUE(s.Reserve(0));
    EXPECT_EQ(s.data, nullptr);
    EXPECT_EQ(s.capacity, 0);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_TRUE(s.Reserve(-5));
    EXPECT_EQ(s.data, nullptr);
}

TEST(StringTest, GrowWithinCapacitySetsTheLength)
{
    String s;
    ASSERT_TRUE(s.Reserve(8));
    ASSERT_TRUE(s.Append("abcdef"));
    // With capacity 8 and length 6, Grow(3) acts as a truncation: the length becomes 3 and the
    // terminator moves to index 3.
    ASSERT_TRUE(s.Grow(3));
    EXPECT_EQ(s.Length(), 3);
    EXPECT_EQ(CoreStringText(s), "abc");
    EXPECT_TRUE(WellFormed(s));
    // Beyond the capacity only the buffer changes; the callers set the length.
    ASSERT_TRUE(s.Grow(12));
    EXPECT_EQ(s.capacity, 12);
    EXPECT_EQ(s.Length(), 3);
    // A negative size is refused.
    EXPECT_FALSE(s.Grow(-1));
}

TEST(StringTest, SetLengthTerminatesAndZeroFillsNewCharacters)
{
    String s("abcdef");
    // Shrinking from 6 to 2 keeps the 6-byte capacity.
    ASSERT_TRUE(s.SetLength(2));
    EXPECT_EQ(CoreStringText(s), "ab");
    EXPECT_TRUE(WellFormed(s));
    EXPECT_EQ(s.capacity, 6);

    // Growing again inside the old capacity must not bring back "cdef".
    ASSERT_TRUE(s.SetLength(5));
    EXPECT_EQ(s.Length(), 5);
    // Bytes 2 to 5 are the three new characters plus the terminator, and all of them must read
    // zero.
    EXPECT_TRUE(AllZero(s.data + 2, 4));
    EXPECT_TRUE(WellFormed(s));

    // Past the capacity of 6, the buffer grows to exactly 9, and indices 2 to 9 (new characters
    // and terminator) are zero.
    ASSERT_TRUE(s.SetLength(9));
    EXPECT_EQ(s.capacity, 9);
    EXPECT_TRUE(AllZero(s.data + 2, 8));

    String none;
    // With no buffer, length 0 allocates nothing and length 3 allocates exactly 3. A later -1 is
    // refused, and the length stays 3.
    EXPECT_TRUE(none.SetLength(0));
    EXPECT_EQ(none.data, nullptr);
    ASSERT_TRUE(none.SetLength(3));
    EXPECT_EQ(none.Length(), 3);
    EXPECT_EQ(none.capacity, 3);
    EXPECT_TRUE(WellFormed(none));
    EXPECT_FALSE(none.SetLength(-1));
    EXPECT_EQ(none.Length(), 3);
}

TEST(StringTest, ClearKeepsTheBuffer)
{
    String s("abc");
    char* buffer = s.data;
    // Clear keeps the same pointer and capacity 3 and only writes the terminator at index 0.
    s.Clear();
    EXPECT_EQ(s.data, buffer);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.capacity, 3);
    EXPECT_TRUE(WellFormed(s));

    String none;
    none.Clear();
    EXPECT_EQ(none.data, nullptr);
}

TEST(StringTest, WipeZeroesTheWholeBuffer)
{
    // A secret shortened before the wipe must not survive in the tail of the buffer.
    String key("secret-session-key");
    // The capacity is taken before shortening, so the zero check below covers the whole allocation
    // and not just the remaining 6 characters.
    int capacity = key.capacity;
    ASSERT_TRUE(key.SetLength(6));
    key.Wipe();
    ASSERT_NE(key.data, nullptr);
    EXPECT_EQ(key.Length(), 0);
    EXPECT_EQ(key.capacity, capacity);
    // capacity + 1 reaches the terminator slot and also covers the part of the secret that was
    // left beyond length 6 after SetLength.
    EXPECT_TRUE(AllZero(key.data, capacity + 1));

    String cleared("another secret");
    capacity = cleared.capacity;
    cleared.Clear();
    // Clear has already made the length 0, yet Wipe must still zero every byte up to the capacity.
    cleared.Wipe();
    EXPECT_TRUE(AllZero(cleared.data, capacity + 1));

    String none;
    // Wipe on a String with no buffer allocates nothing.
    none.Wipe();
    EXPECT_EQ(none.data, nullptr);
}

TEST(StringTest, GrowingLeavesNoCopyOfTheTextBehind)
{
    // A heap of the test's own, walked afterwards: no block, free or in use, may still hold
    // the secret once the String has moved and been wiped.
    HANDLE privateHeap = HeapCreate(0, 0, 0);
    ASSERT_NE(privateHeap, nullptr) << "HeapCreate " << GetLastError();
    const std::string secret = "secret-session-key-0123456789-abcdefghijklmnopqrstuvwxyz";
    {
        String key;
        // The heap is set before the first append, so every buffer this String allocates comes
        // from the private heap and can be walked below.
        key.heap = privateHeap;
        ASSERT_TRUE(key.Append(secret.c_str()));
        std::vector<void*> blockers;
        for (int i = 0; i < 12; ++i) {
            // A neighbour in the way makes each growth move the text.
            blockers.push_back(HeapAlloc(privateHeap, 0, 64));
            // Each round appends as many dots as the current capacity, so the new length is larger
            // than the capacity and a growth is forced every time.
            ASSERT_TRUE(key.Append(std::string(static_cast<size_t>(key.capacity), '.').c_str()));
        }
        // The secret must still lead the text, which shows that every move copied it intact.
        ASSERT_EQ(0, std::string(key.CStr()).find(secret));
        // Wipe clears only the live buffer, so if a growth had left an earlier buffer unwiped, the
        // walk below would find it.
        key.Wipe();
        for (void* blocker : blockers)
            HeapFree(privateHeap, 0, blocker);

        int found = 0;
        int blocks = 0;
        PROCESS_HEAP_ENTRY entry = {};
        // Locking keeps the heap's blocks from changing while HeapWalk steps through them.
        ASSERT_TRUE(HeapLock(privateHeap));
        while (HeapWalk(privateHeap, &entry)) {
            // Region and uncommitted-range entries describe address space rather than blocks of
            // data, so they are skipped.
            if (entry.wFlags & (PROCESS_HEAP_REGION | PROCESS_HEAP_UNCOMMITTED_RANGE))
                continue;
            ++blocks;
            const std::string bytes(static_cast<const char*>(entry.lpData), entry.cbData);
            // A tail of the secret, from offset 16 on, is searched for in every block's raw bytes,
            // whether the block is free or in use.
            if (bytes.find(secret.substr(16)) != std::string::npos)
                ++found;
        }
        HeapUnlock(privateHeap);
        // At least one block must be seen, so a walk that visited nothing cannot pass as clean.
        EXPECT_GT(blocks, 0);
        EXPECT_EQ(found, 0);
        // Frees the buffer into the private heap while the String is still in scope, before
        // HeapDestroy below.
        key.Reserve(0);
    }
    HeapDestroy(privateHeap);
}

// --- Appending and editing ---------------------------------------------------------------

TEST(StringTest, AppendCharDoublesTheCapacity)
{
    String s;
    const char* text = "abcdefghij";
    // A String with no buffer starts at capacity 1 and doubles whenever the next character does
    // not fit. Lengths 1, 2, 3, 5 and 9 trigger capacities 1, 2, 4, 8 and 16.
    const int capacities[] = {1, 2, 4, 4, 8, 8, 8, 8, 16, 16};
    for (int i = 0; text[i]; ++i) {
        ASSERT_TRUE(s.Append(text[i]));
        EXPECT_EQ(s.Length(), i + 1);
        EXPECT_EQ(s.capacity, capacities[i]);
        EXPECT_EQ(s.data[s.Length()], '\0');
    }
    EXPECT_EQ(CoreStringText(s), "abcdefghij");
}

TEST(StringTest, AppendTextGrowsToTwiceOrToWhatItNeeds)
{
    struct Case
    {
        const char* label;
        const char* start;
        const char* appended;
        int capacity;
        const char* expected;
    };
    // The new capacity is the larger of twice the old capacity and the needed length. "ab" plus
    // "cde" needs 5, which is more than 4, so the capacity is 5. "abcde" plus "FG" needs 7, which
    // is less than 10, so it is 10.
    static const Case cases[] = {
        {"first buffer is exact", nullptr, "xy", 2, "xy"},
        {"more than twice is exact", "ab", "cde", 5, "abcde"},
        {"less than twice doubles", "abcde", "FG", 10, "abcdeFG"},
        {"room left takes no growth", "abcd", "", 4, "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start);
        ASSERT_TRUE(s.Append(String(c.appended)));
        EXPECT_EQ(s.capacity, c.capacity);
        EXPECT_EQ(CoreStringText(s), c.expected);
        EXPECT_TRUE(WellFormed(s));
    }

    String s("ab");
    ASSERT_TRUE(s.Append("cde"));
    ASSERT_TRUE(s.Append(String("FG")));
    ASSERT_TRUE(s.Append("hijk", 2));
    // The capacity goes from 2 to 5 (exact) for "cde", then from 5 to 10 for "FG". The counted
    // form then takes only "hi" from "hijk", which fits, for 9 characters in all.
    EXPECT_EQ(s.capacity, 10);
    EXPECT_EQ(CoreStringText(s), "abcdeFGhi");
    EXPECT_TRUE(WellFormed(s));
}

TEST(StringTest, LongTextGrowsInFewSteps)
{
    // A megabyte appended a byte at a time: every growth at least doubles, so the buffer
    // moves about twenty times, and the text survives each move.
    const int size = 1 << 20;
    String s;
    int growths = 0;
    int capacity = 0;
    for (int i = 0; i < size; ++i) {
        ASSERT_TRUE(s.Append(static_cast<char>('a' + i % 26)));
        if (s.capacity != capacity) {
            if (capacity > 0) {
                // Every new capacity must be at least double the previous one; the first
                // allocation has nothing to compare against.
                ASSERT_GE(s.capacity, capacity * 2) << "at length " << s.Length();
            }
            capacity = s.capacity;
            ++growths;
        }
    }
    // The count includes the first allocation. Capacities 1, 2, 4, and so on up to 2^20 make 21
    // values, the most that strict doubling allows.
    EXPECT_LE(growths, 21);
    ASSERT_EQ(s.Length(), size);
    EXPECT_TRUE(WellFormed(s));
    // Each byte is checked after all the moves, because a copy that dropped or shifted data would
    // show only here.
    for (int i = 0; i < size; ++i) {
        if (s[i] != static_cast<char>('a' + i % 26))
            FAIL() << "byte " << i << " changed";
    }
}

TEST(StringTest, EditsGrowLikeAppends)
{
    String s("abcd");
    ASSERT_TRUE(s.Prepend("x"));
    // "abcd" has capacity 4, so inserting one character needs 5, which is under 8, and the buffer
    // doubles to 8. The 4-for-1 replacement then reaches exactly 8 and fits. The final insert
    // needs 9, and the capacity doubles to 16.
    EXPECT_EQ(s.capacity, 8);
    EXPECT_EQ(CoreStringText(s), "xabcd");
    ASSERT_TRUE(s.ReplaceAt(1, 1, "0123"));
    EXPECT_EQ(s.capacity, 8);
    EXPECT_EQ(CoreStringText(s), "x0123bcd");
    ASSERT_TRUE(s.ReplaceAt(0, 0, "-"));
    EXPECT_EQ(s.capacity, 16);
    EXPECT_EQ(CoreStringText(s), "-x0123bcd");
    EXPECT_TRUE(WellFormed(s));
}

TEST(StringTest, WipeZeroesTheSpareCapacityToo)
{
    // Appends leave room after the text; a secret once held there must go with the wipe.
    String key("0123456789");
    ASSERT_TRUE(key.Append("secret"));
    // "0123456789" is sized exactly at 10. Appending 6 needs 16, which is under 20, so the
    // capacity doubles to 20 and leaves spare room after the text.
    ASSERT_GT(key.capacity, key.Length());
    ASSERT_TRUE(key.RemoveEnd(6));
    const int capacity = key.capacity;
    key.Wipe();
    EXPECT_EQ(key.capacity, capacity);
    // Removing the last 6 characters does not clear them, so the check over capacity + 1 bytes
    // shows that Wipe reached the room they held.
    EXPECT_TRUE(AllZero(key.data, capacity + 1));
}

TEST(StringTest, AppendRefusals)
{
    struct Case
    {
        const char* label;
        const char* start;
        int which;  // 0: null text, 1: null text with count, 2: empty String
        bool expected;
        const char* text;
    };
    // Null text is refused in both the plain and the counted form. Appending an empty String is
    // refused when the target has no buffer, but succeeds as a no-op when it holds text.
    static const Case cases[] = {
        {"null text", "abc", 0, false, "abc"},
        {"null text with count", "abc", 1, false, "abc"},
        {"empty String to no buffer", nullptr, 2, false, ""},
        {"empty String to text", "abc", 2, true, "abc"},
        {"null text to no buffer", nullptr, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start);
        char* before = s.data;
        bool result = false;
        if (c.which == 0)
            result = s.Append(static_cast<const char*>(nullptr));
        else if (c.which == 1)
            result = s.Append(nullptr, 3);
        else
            result = s.Append(String());
        EXPECT_EQ(result, c.expected);
        // In every case the buffer pointer is unchanged, so no refused or empty append allocates
        // or moves anything.
        EXPECT_EQ(s.data, before);
        EXPECT_EQ(CoreStringText(s), c.text);
    }
}

TEST(StringTest, AppendOfItselfIsSafe)
{
    String s("abc");
    // Appending s to itself reads from the buffer it extends; here 3 + 3 = 6 equals 2 × 3, so the
    // buffer grows to 6 while the source is being read.
    ASSERT_TRUE(s.Append(s));
    EXPECT_EQ(CoreStringText(s), "abcabc");
    // s.data + 4 points at "bc" inside the 6-byte buffer. Appending it needs 8, which forces a
    // move to capacity 12, so the source lies in the buffer that is about to be replaced.
    ASSERT_TRUE(s.Append(s.data + 4));
    EXPECT_EQ(CoreStringText(s), "abcabcbc");
    EXPECT_TRUE(WellFormed(s));
}

TEST(StringTest, PrependInsertsInFront)
{
    struct Case
    {
        const char* label;
        const char* start;
        const char* text;
        bool result;
        const char* expected;
    };
    static const Case cases[] = {
        {"text", "world", "hello ", true, "hello world"},
        {"to no buffer", nullptr, "abc", true, "abc"},
        {"empty text", "abc", "", true, "abc"},
        {"null text", "abc", nullptr, false, "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start);
        // A null text is refused and leaves the String unchanged; an empty text succeeds and
        // changes nothing.
        EXPECT_EQ(s.Prepend(c.text), c.result);
        EXPECT_EQ(CoreStringText(s), c.expected);
        EXPECT_TRUE(WellFormed(s));
        // In these cases either there was no buffer, or the need exceeded twice the old capacity
        // ("world" plus "hello " needs 11, more than 10), so the capacity ends equal to the
        // length.
        EXPECT_EQ(s.capacity, s.Length());
    }

    String self("xyz");
    // The prepended "yz" comes from the String's own buffer, so it must be read before the text
    // shifts right.
    ASSERT_TRUE(self.Prepend(self.data + 1));
    EXPECT_EQ(CoreStringText(self), "yzxyz");
}

TEST(StringTest, ReplaceAtTable)
{
    struct Case
    {
        const char* label;
        const char* start;
        int index;
        int count;
        const char* text;
        bool result;
        const char* expected;
    };
    // The count is clipped to the end of the text, including an INT_MAX count, and a null text
    // deletes the chosen range. The index must be below the length, so index 3 of "abc" is
    // refused, and a String with no buffer refuses any edit.
    static const Case cases[] = {
        {"same size", "abcdef", 1, 2, "XY", true, "aXYdef"},
        {"longer", "abcdef", 1, 2, "WXYZ", true, "aWXYZdef"},
        {"shorter", "abcdef", 1, 4, "X", true, "aXf"},
        {"delete", "abcdef", 0, 3, "", true, "def"},
        {"null text deletes", "abcdef", 3, 3, nullptr, true, "abc"},
        {"insert", "abcdef", 3, 0, "--", true, "abc--def"},
        {"at last char", "abc", 2, 1, "Z", true, "abZ"},
        {"count past the end is clipped", "abcdef", 4, 10, "XY", true, "abcdXY"},
        {"huge count is clipped", "abc", 1, 0x7fffffff, "", true, "a"},
        {"index at length", "abc", 3, 0, "X", false, "abc"},
        {"negative index", "abc", -1, 1, "X", false, "abc"},
        {"no buffer", nullptr, 0, 0, "X", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start);
        EXPECT_EQ(s.ReplaceAt(c.index, c.count, c.text), c.result);
        EXPECT_EQ(CoreStringText(s), c.expected);
        EXPECT_TRUE(WellFormed(s));
    }
}

TEST(StringTest, ReplaceAtForms)
{
    String s("abcdef");
    // The counted form takes only "XY" from "XYZ" and replaces the single 'a'.
    ASSERT_TRUE(s.ReplaceAt(0, 1, "XYZ", 2));
    EXPECT_EQ(CoreStringText(s), "XYbcdef");
    ASSERT_TRUE(s.ReplaceAt(2, 2, String("--")));
    EXPECT_EQ(CoreStringText(s), "XY--def");
    // The new text may come from this String itself.
    ASSERT_TRUE(s.ReplaceAt(0, 2, s.data + 4));
    EXPECT_EQ(CoreStringText(s), "def--def");
    // Capacity 12 comes from the first edit, which needed 7 bytes in a 6-byte buffer and doubled.
    // The later edits fit within it.
    EXPECT_EQ(s.capacity, 12);
    EXPECT_TRUE(WellFormed(s));
}

TEST(StringTest, ReplaceTable)
{
    struct Case
    {
        const char* label;
        const char* start;
        const char* oldValue;
        const char* newValue;
        int answer;
        const char* expected;
    };
    // Matching ignores case, and text that was just inserted is not scanned again, so "aaa"
    // becomes "aaaaaa" rather than looping. The expected answers are the match count in the cases
    // where the new value is longer, and 0 where it is not longer, even when the text changes.
    static const Case cases[] = {
        {"longer", "banana", "a", "xyz", 3, "bxyznxyznxyz"},
        {"shorter", "banana", "an", "", 0, "ba"},
        {"equal length", "banana", "an", "AN", 0, "bANANa"},
        {"shorter non-empty", "one--two--three", "--", "+", 0, "one+two+three"},
        {"ignores case", "Banana", "A", "o", 0, "Bonono"},
        {"inserted text is not rescanned", "aaa", "a", "aa", 3, "aaaaaa"},
        {"new contains old", "ab", "b", "bb", 1, "abb"},
        {"absent longer", "banana", "q", "xyz", 0, "banana"},
        {"empty old value", "banana", "", "x", 0, "banana"},
        {"whole text", "abc", "ABC", "", 0, ""},
        {"no buffer", nullptr, "a", "bb", 0, ""},
        {"CRLF", "a\nb\nc", "\n", "\r\n", 2, "a\r\nb\r\nc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start);
        EXPECT_EQ(s.Replace(String(c.oldValue), String(c.newValue)), c.answer);
        EXPECT_EQ(CoreStringText(s), c.expected);
        EXPECT_TRUE(WellFormed(s));
    }
}

TEST(StringTest, ReplaceGrowsOnceToTheExactSize)
{
    String s("banana");
    // Three matches of 1 character replaced by 3 give 6 + 3 × 2 = 12, and the capacity lands on
    // exactly 12.
    ASSERT_EQ(s.Replace(String("a"), String("xyz")), 3);
    EXPECT_EQ(s.capacity, 12);
    EXPECT_EQ(s.Length(), 12);
}

TEST(StringTest, ReplaceWithItselfAsArgument)
{
    String s("abc");
    // Passing s as the value to find replaces its whole text with "xy". As a shorter replacement,
    // this answers 0.
    EXPECT_EQ(s.Replace(s, String("xy")), 0);
    EXPECT_EQ(CoreStringText(s), "xy");
    String t("ab");
    // t is the new value while t itself is being edited. The result "aab" shows the new value was
    // read as "ab" before the edit.
    EXPECT_EQ(t.Replace(String("b"), t), 1);
    EXPECT_EQ(CoreStringText(t), "aab");
}

TEST(StringTest, RemoveStartAndEndTable)
{
    struct Case
    {
        const char* label;
        const char* start;
        bool fromStart;
        int count;
        bool result;
        const char* expected;
    };
    // RemoveStart refuses a count longer than the text and leaves it whole, while a zero or
    // negative count succeeds and changes nothing. RemoveEnd behaves the same, so removing 2 from
    // a 1-character text is refused.
    static const Case cases[] = {
        {"start 2", "abcdef", true, 2, true, "cdef"},
        {"start all", "abc", true, 3, true, ""},
        {"start too many", "abc", true, 4, false, "abc"},
        {"start zero", "abc", true, 0, true, "abc"},
        {"start negative", "abc", true, -2, true, "abc"},
        {"end 2", "<!--x--", false, 2, true, "<!--x"},
        {"end all", "ab", false, 2, true, ""},
        {"end 2 of one char", "x", false, 2, false, "x"},
        {"end zero", "abc", false, 0, true, "abc"},
        {"end negative changes nothing", "abc", false, -3, true, "abc"},
        {"end on no buffer", nullptr, false, 0, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.start);
        EXPECT_EQ(c.fromStart ? s.RemoveStart(c.count) : s.RemoveEnd(c.count), c.result);
        EXPECT_EQ(CoreStringText(s), c.expected);
        EXPECT_TRUE(WellFormed(s));
    }
}

// --- Comparing ----------------------------------------------------------------------------

TEST(StringTest, EqualsTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* other;
        bool ignoringCase;
        bool exact;
    };
    // Equals ignores case by default, and the case folding covers ASCII letters only. Symbols and
    // high bytes that differ by 0x20 stay unequal. An empty text is never equal, even to another
    // empty text.
    static const Case cases[] = {
        {"same", "abc", "abc", true, true},
        {"other case", "ABC", "abc", true, false},
        {"different", "abc", "abd", false, false},
        {"prefix", "abc", "ab", false, false},
        {"longer other", "ab", "abc", false, false},
        {"empty other", "abc", "", false, false},
        {"null other", "abc", nullptr, false, false},
        {"empty with empty", "", "", false, false},
        {"empty with text", "", "a", false, false},
        {"symbols across case", "[", "{", false, false},
        {"high bytes across case", "\xe9", "\xc9", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        EXPECT_EQ(s.Equals(c.other), c.ignoringCase);
        EXPECT_EQ(s.Equals(c.other, true), c.ignoringCase);
        EXPECT_EQ(s.Equals(c.other, false), c.exact);
        String other(c.other);
        EXPECT_EQ(s.Equals(other), c.ignoringCase);
        EXPECT_EQ(s.Equals(other, false), c.exact);
        // operator== gives the same answer as the case-ignoring Equals.
        EXPECT_EQ(s == other, c.ignoringCase);
    }
}

TEST(StringTest, TwoEmptyStringsAreNotEqual)
{
    String none;
    String cleared("abc");
    cleared.Clear();  // empty, with a buffer
    // An empty String, with or without a buffer, is unequal to everything including itself, so
    // emptiness cannot be tested through == or Equals.
    EXPECT_FALSE(none == none);
    EXPECT_FALSE(none.Equals(none, false));
    EXPECT_FALSE(cleared == none);
    EXPECT_FALSE(cleared.Equals(cleared, false));
    EXPECT_FALSE(cleared.Equals(""));
}

TEST(StringTest, StartsEndsContainsTable)
{
    enum Operation
    {
        Starts,
        Ends,
        Has
    };
    struct Case
    {
        const char* label;
        Operation operation;
        const char* text;
        const char* value;
        bool expected;
    };
    // Every form ignores case, and a null value is always false. An empty value counts as a prefix
    // or suffix of any text, even a String with no buffer, but Contains never finds an empty
    // value.
    static const Case cases[] = {
        {"starts", Starts, "Content-Type", "content-", true},
        {"starts other", Starts, "Content-Type", "Type", false},
        {"starts empty value", Starts, "abc", "", true},
        {"starts empty on empty", Starts, nullptr, "", true},
        {"starts null value", Starts, "abc", nullptr, false},
        {"starts longer value", Starts, "ab", "abc", false},
        {"ends", Ends, "file.XML", ".xml", true},
        {"ends other", Ends, "file.xml", "file", false},
        {"ends empty value", Ends, "abc", "", true},
        {"ends null value", Ends, "abc", nullptr, false},
        {"ends longer value", Ends, "bc", "abc", false},
        {"ends whole", Ends, "abc", "ABC", true},
        {"contains", Has, "http://Host:80", ":", true},
        {"contains across case", Has, "Hello World", "O w", true},
        {"contains absent", Has, "Hello", "x", false},
        {"contains empty value", Has, "Hello", "", false},
        {"contains null value", Has, "Hello", nullptr, false},
        {"contains on no buffer", Has, nullptr, ":", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        bool result = c.operation == Starts ? s.StartsWith(c.value)
                      : c.operation == Ends ? s.EndsWith(c.value)
                                            : s.Contains(c.value);
        EXPECT_EQ(result, c.expected);
    }
}

TEST(StringTest, StartsWithStringAndCharacter)
{
    String s("#x41;");
    EXPECT_TRUE(s.StartsWith('#'));
    // The character form of StartsWith is exact, unlike the text forms, and an empty String, with
    // or without a buffer, starts with no character.
    EXPECT_FALSE(String("abc").StartsWith('A'));  // exact
    EXPECT_TRUE(String("abc").StartsWith('a'));
    EXPECT_FALSE(String().StartsWith('\0'));
    EXPECT_FALSE(String("").StartsWith('a'));

    EXPECT_TRUE(String("Hello").StartsWith(String("HE")));
    EXPECT_FALSE(String("Hello").StartsWith(String("Help")));
    // A String with no buffer, used as the prefix, counts as empty and matches.
    EXPECT_TRUE(String("Hello").StartsWith(String()));
}

TEST(StringTest, IndexOfTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        int start;
        const char* value;
        int expected;
    };
    // The search ignores case, and the start must lie from 0 to length − 1, so a start of 3 in
    // "abc" gives -1. "Subject: x" is 10 characters, so the blank line is found at 10.
    static const Case cases[] = {
        {"ignores case", "ABC", 0, "b", 1},
        {"from start", "abcabc", 0, "bc", 1},
        {"from later start", "abcabc", 2, "bc", 4},
        {"start on the match", "abcabc", 4, "BC", 4},
        {"absent", "abcabc", 0, "x", -1},
        {"start at length", "abc", 3, "c", -1},
        {"negative start", "abc", -1, "a", -1},
        {"null value", "abc", 0, nullptr, -1},
        {"empty value", "abc", 0, "", -1},
        {"no buffer", nullptr, 0, "a", -1},
        {"blank line", "Subject: x\r\n\r\nbody", 0, "\r\n\r\n", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        EXPECT_EQ(s.IndexOf(c.start, c.value), c.expected);
        EXPECT_EQ(s.IndexOf(c.start, String(c.value)), c.expected);
        if (c.start == 0) {
            EXPECT_EQ(s.IndexOf(c.value), c.expected);
            EXPECT_EQ(s.IndexOf(String(c.value)), c.expected);
        }
    }
}

TEST(StringTest, CharacterSearchesAreExact)
{
    struct Case
    {
        const char* label;
        const char* text;
        char c;
        int first;
        int last;
    };
    // Character searches are exact, and '\0' is never found even though a terminator follows the
    // text.
    static const Case cases[] = {
        {"other case", "ABC", 'b', -1, -1},  {"same case", "ABC", 'B', 1, 1},
        {"several", "a#b#c", '#', 1, 3},     {"at ends", "xabx", 'x', 0, 3},
        {"absent", "abc", 'z', -1, -1},      {"terminator", "abc", '\0', -1, -1},
        {"no buffer", nullptr, 'a', -1, -1}, {"empty", "", 'a', -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        EXPECT_EQ(s.IndexOf(c.c), c.first);
        EXPECT_EQ(s.LastIndexOf(c.c), c.last);
    }
}

TEST(StringTest, CountOfTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* value;
        int expected;
    };
    // Counting resumes after each match, so "aaaa" holds two matches of "aa", not three.
    static const Case cases[] = {
        {"simple", "banana", "a", 3},         {"ignores case", "BaNaNa", "an", 2},
        {"non-overlapping", "aaaa", "aa", 2}, {"absent", "banana", "x", 0},
        {"empty value", "banana", "", 0},     {"no buffer", nullptr, "a", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(String(c.text).CountOf(String(c.value)), c.expected);
    }
}

TEST(StringTest, MatchesAtTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        int index;
        const char* value;
        bool expected;
    };
    // A match needs index + value length ≤ length. An empty value at index 3 of "abc" passes (3 +
    // 0 ≤ 3), but at index 4 it fails.
    static const Case cases[] = {
        {"room and match", "xx ABC", 3, "abc", true}, {"too short", "xx AB", 3, "abc", false},
        {"mismatch", "xx ABD", 3, "abc", false},      {"at start", "Content", 0, "CONT", true},
        {"negative index", "abc", -1, "a", false},    {"null text", "abc", 0, nullptr, false},
        {"empty text at end", "abc", 3, "", true},    {"empty text past end", "abc", 4, "", false},
        {"index past end", "abc", 10, "a", false},    {"no buffer", nullptr, 0, "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(String(c.text).MatchesAt(c.index, c.value), c.expected);
    }
}

TEST(StringTest, FindIgnoreCaseTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* value;
        int offset;  // -1: null
    };
    // FindIgnoreCase works on raw C strings and returns a pointer into the text itself. It returns
    // null for a null or empty argument and for a value longer than the text.
    static const Case cases[] = {
        {"found", "Hello World", "WORLD", 6}, {"at start", "Hello", "he", 0},
        {"absent", "Hello", "xyz", -1},       {"value longer than text", "He", "Hello", -1},
        {"empty value", "Hello", "", -1},     {"empty text", "", "a", -1},
        {"null text", nullptr, "a", -1},      {"null value", "Hello", nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const char* found = String::FindIgnoreCase(c.text, c.value);
        if (c.offset < 0)
            EXPECT_EQ(found, nullptr);
        else
            EXPECT_EQ(found, c.text + c.offset);
    }
}

// --- Splitting, joining, trimming ---------------------------------------------------------

TEST(StringTest, SplitTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* separator;
        int answer;
        const char* parts[4];
    };
    static const Case cases[] = {
        {"empty middle part", "a,,b", ",", 3, {"a", "", "b"}},
        {"trailing separator", "a,", ",", 2, {"a", ""}},
        {"leading separator", ",a", ",", 2, {"", "a"}},
        {"no separator", "abc", ",", 1, {"abc"}},
        {"only separator", ",", ",", 2, {"", ""}},
        {"long separator", "x\r\ny\r\n", "\r\n", 3, {"x", "y", ""}},
        {"separator ignores case", "aXbxc", "x", 3, {"a", "b", "c"}},
        {"empty separator never matches", "abc", "", 1, {"abc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Array<String> parts;
        // Five stale items are preloaded, so the count check below proves that Split shrinks the
        // array to its answer.
        Fill(parts, {"old", "old", "old", "old", "old"});
        EXPECT_EQ(String(c.text).Split(c.separator, parts), c.answer);
        // The answer is the number of separators plus one, and empty parts before, between and
        // after separators are kept.
        ASSERT_EQ(parts.count, c.answer);
        for (int i = 0; i < c.answer; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(CoreStringText(parts.items[i]), c.parts[i]);
            EXPECT_TRUE(WellFormed(parts.items[i]));
        }
    }
}

TEST(StringTest, SplitOfNothingLeavesTheArray)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* separator;
    };
    static const Case cases[] = {
        {"empty text", "", ","},
        {"no buffer", nullptr, ","},
        {"null separator", "a,b", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Array<String> parts;
        Fill(parts, {"keep", "me"});
        // With an empty text, no buffer, or a null separator, Split answers 0 and does not touch
        // the array, so the old items are still there.
        EXPECT_EQ(String(c.text).Split(c.separator, parts), 0);
        ASSERT_EQ(parts.count, 2);
        EXPECT_EQ(CoreStringText(parts.items[0]), "keep");
        EXPECT_EQ(CoreStringText(parts.items[1]), "me");
    }
}

TEST(StringTest, SplitAtACharacter)
{
    Array<String> parts;
    // A leading separator yields an empty first part.
    EXPECT_EQ(String("/a/b").Split('/', parts), 3);
    EXPECT_EQ(CoreStringText(parts.items[0]), "");
    EXPECT_EQ(CoreStringText(parts.items[1]), "a");
    EXPECT_EQ(CoreStringText(parts.items[2]), "b");
    // The one-character separator ignores case too.
    EXPECT_EQ(String("1a2A3").Split('a', parts), 3);
}

TEST(StringTest, SplitAtFirstTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        char separator;
        bool result;
        const char* left;
        const char* right;
    };
    // The first separator splits the text, and any later ones stay in the right part. Matching is
    // exact, so 'x' does not split "aXb". When no split happens, left and right keep "L" and "R".
    static const Case cases[] = {
        {"first of several", "Install:C:\\a.msi", ':', true, "Install", "C:\\a.msi"},
        {"at start", "=value", '=', true, "", "value"},
        {"at end", "key=", '=', true, "key", ""},
        {"exact match", "aXb", 'x', false, "L", "R"},
        {"absent", "abc", ':', false, "L", "R"},
        {"no buffer", nullptr, ':', false, "L", "R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String left("L");
        String right("R");
        EXPECT_EQ(String(c.text).SplitAtFirst(c.separator, left, right), c.result);
        EXPECT_EQ(CoreStringText(left), c.left);
        EXPECT_EQ(CoreStringText(right), c.right);
        EXPECT_TRUE(WellFormed(left));
        EXPECT_TRUE(WellFormed(right));
    }
}

TEST(StringTest, SplitAtFirstIntoItself)
{
    String s("name=value");
    String rest;
    // The left output is the source String itself, so the right part must be taken out before s is
    // overwritten with "name".
    ASSERT_TRUE(s.SplitAtFirst('=', s, rest));
    EXPECT_EQ(CoreStringText(s), "name");
    EXPECT_EQ(CoreStringText(rest), "value");
}

TEST(StringTest, JoinTable)
{
    struct Case
    {
        const char* label;
        const char* separator;
        int count;
        const char* items[3];
        const char* expected;
    };
    // An empty item still gets its separators on both sides, and a null separator joins the items
    // directly. No items give "", which replaces "previous" rather than leaving it.
    static const Case cases[] = {
        {"CRLF with an empty item", "\r\n", 3, {"x", "", "y"}, "x\r\n\r\ny"},
        {"one item", ",", 1, {"a"}, "a"},
        {"empty first item", ",", 2, {"", "b"}, ",b"},
        {"no items", ",", 0, {}, ""},
        {"null separator", nullptr, 2, {"a", "b"}, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Array<String> items;
        items.Resize(c.count);
        for (int i = 0; i < c.count; ++i)
            items.items[i] = c.items[i];
        String result("previous");
        String::Join(c.separator, items, result);
        EXPECT_EQ(CoreStringText(result), c.expected);
        EXPECT_TRUE(WellFormed(result));
    }
}

TEST(StringTest, SplitThenJoinRoundTrips)
{
    String text("line one\r\n\r\nline three\r\n");
    Array<String> lines;
    // The trailing CRLF yields an empty fourth part, which Join turns back into the trailing
    // separator.
    ASSERT_EQ(text.Split("\r\n", lines), 4);
    String joined;
    String::Join("\r\n", lines, joined);
    // The comparison is exact, so the round trip must keep every byte, not just match when case is
    // ignored.
    EXPECT_TRUE(joined.Equals(text, false));
}

TEST(StringTest, SubstringTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        int start;
        int count;  // -100: the one-argument form
        const char* expected;
    };
    // A start or count out of range gives an empty result rather than an error, and an overlong
    // count is clipped. The -100 sentinel selects the one-argument form, which takes the rest of
    // the text.
    static const Case cases[] = {
        {"middle", "abcdef", 1, 3, "bcd"},      {"clipped", "abc", 1, 10, "bc"},
        {"start past end", "abc", 5, 3, ""},    {"start at length", "abc", 3, 1, ""},
        {"zero count", "abc", 0, 0, ""},        {"negative count", "abc", 0, -1, ""},
        {"negative start", "abc", -1, 2, ""},   {"rest", "abcdef", 2, -100, "cdef"},
        {"rest negative", "abc", -1, -100, ""}, {"rest at length", "abc", 3, -100, ""},
        {"no buffer", nullptr, 0, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        String part = c.count == -100 ? s.Substring(c.start) : s.Substring(c.start, c.count);
        EXPECT_EQ(CoreStringText(part), c.expected);
        EXPECT_TRUE(WellFormed(part));
    }
}

TEST(StringTest, TrimTable)
{
    struct Case
    {
        const char* label;
        const char* text;
        const char* start;
        const char* end;
    };
    // Only blanks and tabs are trimmed, while CR and LF stay on either side. Each call returns a
    // new String.
    static const Case cases[] = {
        {"tab and blank", "\t x", "x", "\t x"},
        {"both sides", "  a b \t", "a b \t", "  a b"},
        {"CR LF stay", "x\r\n", "x\r\n", "x\r\n"},
        {"leading CR LF stay", "\r\n x", "\r\n x", "\r\n x"},
        {"all blank", " \t ", "", ""},
        {"nothing to trim", "abc", "abc", "abc"},
        {"no buffer", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s(c.text);
        EXPECT_EQ(CoreStringText(s.TrimStart()), c.start);
        EXPECT_EQ(CoreStringText(s.TrimEnd()), c.end);
        EXPECT_EQ(CoreStringText(s), c.text ? c.text : "");  // the original is left alone
    }
}

TEST(StringTest, EmptyStringsAnswerNotFoundWithoutMemory)
{
    // Both forms of empty: no buffer, and a buffer holding "".
    String none;
    String cleared("abc");
    cleared.Clear();
    // Each search and slice must answer not-found or empty for both kinds of empty String.
    for (const String* s : {&none, &cleared}) {
        SCOPED_TRACE(s->data ? "buffer" : "no buffer");
        EXPECT_FALSE(s->Contains(":"));
        EXPECT_EQ(s->IndexOf('a'), -1);
        EXPECT_EQ(s->IndexOf(0, "a"), -1);
        EXPECT_EQ(s->LastIndexOf('a'), -1);
        EXPECT_EQ(s->TrimStart().Length(), 0);
        EXPECT_EQ(s->TrimEnd().Length(), 0);
        EXPECT_EQ(s->Substring(0).Length(), 0);
        EXPECT_FALSE(s->Equals(""));
        EXPECT_FALSE(s->EndsWith("a"));
        EXPECT_EQ(s->CountOf(String("a")), 0);
    }
}

TEST(StringTest, EditsPastTheLargestLengthAreRefused)
{
    // The length is set near INT_MAX by hand: an edit that computed its new length without
    // the guard would wrap and write far outside the small buffer.
    struct Case
    {
        const char* label;
        int length;
        bool (*edit)(String& s);  // true when the edit was made
    };
    // Each length is chosen so that the edit would need exactly INT_MAX + 1. For example, INT_MAX
    // − 2 plus 3 for the text appends, and INT_MAX − 1 minus 1 plus 3 for ReplaceAt.
    static const Case cases[] = {
        {"Append char", INT_MAX, [](String& s) { return s.Append('x'); }},
        {"Append text", INT_MAX - 2, [](String& s) { return s.Append("xyz"); }},
        {"Append counted", INT_MAX - 2, [](String& s) { return s.Append("xyz", 3); }},
        {"Prepend", INT_MAX - 2, [](String& s) { return s.Prepend("xyz"); }},
        {"ReplaceAt", INT_MAX - 1, [](String& s) { return s.ReplaceAt(0, 1, "xyz"); }},
        {"ReplaceAt counted", INT_MAX - 1, [](String& s) { return s.ReplaceAt(1, 0, "xy", 2); }},
        // Replace answers how many matches it found; whether the text changed tells.
        {"Replace", INT_MAX,
         [](String& s) {
             s.Replace(String("b"), String("xyz"));
             // If 'b' is still at index 1, the match was left unreplaced.
             return s.data[1] != 'b';
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        String s("abc");
        char* before = s.data;
        const int capacity = s.capacity;
        // Only the length field is set, while the buffer stays 4 bytes. The checks that follow
        // require the refused edit to leave pointer, capacity and length as they were.
        s.length = c.length;
        EXPECT_FALSE(c.edit(s));
        EXPECT_EQ(before, s.data);
        EXPECT_EQ(capacity, s.capacity);
        EXPECT_EQ(c.length, s.length);
        // The real length is restored so that the text can be compared and the String is well
        // formed again when it is destroyed.
        s.length = 3;
        EXPECT_EQ("abc", CoreStringText(s));
    }
}
