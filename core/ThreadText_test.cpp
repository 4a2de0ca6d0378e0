/*
 * Tests ThreadText's per-thread ring of text slots with GoogleTest. One test throws a formatted
 * pointer from a frame that then returns, overwrites that stack, and checks that the caught text
 * is intact. Table-driven tests cover plain, numbered, null and empty formats, cutting text longer
 * than a slot, and SlotCount calls giving distinct, still-readable slots. A second thread formats
 * more texts than the ring holds, and this thread's text must stay unchanged. SystemMessage is
 * compared against the system's own FormatMessageA text, or against the decimal code.
 */
#include "core/ThreadText.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "core/ManualResetEvent.h"

namespace {

// Fills a stack buffer of its own and throws text made there; the frame is gone
// (and its stack reused below) by the time the handler reads the text.
[[noreturn]] void ThrowFromDeepFrame(int code)
{
    char local[256];
    snprintf(local, sizeof(local), "cannot open file %d", code);
    throw Core::ThreadText::Format("%s", local);
}

// Scribbles over the stack where the thrower's frame was.
int ScribbleOnStack()
{
    volatile char scratch[4096];
    for (size_t i = 0; i < sizeof(scratch); ++i)
        scratch[i] = 'X';
    // Returning a written byte gives the loop a use; the volatile array keeps each write.
    return scratch[100];
}

std::string SystemTextA(DWORD code)
{
    // The 260 matches the limit ThreadText passes to FormatMessageA, so both cut system text at
    // the same length.
    char buffer[260] = {};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer, sizeof(buffer), nullptr) == 0)
        return std::string();
    return buffer;
}

}  // namespace

TEST(ThreadTextTest, ThrownTextOutlivesTheThrowingFrame)
{
    const char* caught = nullptr;
    try {
        ThrowFromDeepFrame(42);
    } catch (const char* text) {
        caught = text;
    }
    ASSERT_NE(nullptr, caught);
    // The throwing frame is gone now, so any text left on that stack would read as 'X's.
    ScribbleOnStack();
    EXPECT_STREQ("cannot open file 42", caught);
}

TEST(ThreadTextTest, FormatCases)
{
    struct Row
    {
        const char* label;
        const char* (*make)();
        const char* expected;
    };
    const Row rows[] = {
        {"Plain", [] { return Core::ThreadText::Format("Cannot send a content-body with this verb-type"); },
         "Cannot send a content-body with this verb-type"},
        {"Number", [] { return Core::ThreadText::Format("Illegal enum value: %d.", 38); },
         "Illegal enum value: 38."},
        {"NullFormat", [] { return Core::ThreadText::Format(nullptr); }, ""},
        {"Empty", [] { return Core::ThreadText::Format("%s", ""); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_STREQ(row.expected, row.make());
    }
}

TEST(ThreadTextTest, LongTextIsCutAndTerminated)
{
    std::string longText(3 * Core::ThreadText::SlotSize, 'a');
    const char* text = Core::ThreadText::Format("%s", longText.c_str());
    // Format keeps SlotSize bytes, terminator included: 1536 'a's in, 511 out.
    EXPECT_EQ(static_cast<size_t>(Core::ThreadText::SlotSize - 1), strlen(text));
    EXPECT_EQ(longText.substr(0, Core::ThreadText::SlotSize - 1), text);
}

TEST(ThreadTextTest, RecentTextsStayReadable)
{
    const char* texts[Core::ThreadText::SlotCount];
    for (int i = 0; i < Core::ThreadText::SlotCount; ++i)
        texts[i] = Core::ThreadText::Format("text %d", i);
    // A set of pointers: SlotCount distinct addresses show that each call took its own slot.
    std::set<const char*> distinct(texts, texts + Core::ThreadText::SlotCount);
    EXPECT_EQ(static_cast<size_t>(Core::ThreadText::SlotCount), distinct.size());
    for (int i = 0; i < Core::ThreadText::SlotCount; ++i)
        EXPECT_EQ("text " + std::to_string(i), texts[i]);
}

namespace {

struct OtherThreadContext
{
    Core::ManualResetEvent done{false};
    const char* text = nullptr;
};

DWORD WINAPI FormatOnOtherThread(void* parameter)
{
    auto* context = static_cast<OtherThreadContext*>(parameter);
    // Twelve calls wrap that thread's ring three times; a ring shared between threads would
    // overwrite "mine".
    for (int i = 0; i < 3 * Core::ThreadText::SlotCount; ++i)
        context->text = Core::ThreadText::Format("other thread %d", i);
    context->done.Set();
    return 0;
}

}  // namespace

TEST(ThreadTextTest, OtherThreadsDoNotOverwriteThisThreadsText)
{
    const char* mine = Core::ThreadText::Format("mine");
    OtherThreadContext context;
    HANDLE thread = CreateThread(nullptr, 0, FormatOnOtherThread, &context, 0, nullptr);
    ASSERT_NE(nullptr, thread) << "CreateThread: " << GetLastError();
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
    EXPECT_STREQ("mine", mine);
    // The pointer is only compared, never read, because the other thread has ended; it points into
    // that thread's own slots.
    EXPECT_NE(mine, context.text);
}

TEST(ThreadTextTest, SystemMessageIsTheSystemTextOrTheNumber)
{
    struct Row
    {
        const char* label;
        uint32_t code;
    };
    const Row rows[] = {
        {"FileNotFound", ERROR_FILE_NOT_FOUND},
        {"PathNotFound", ERROR_PATH_NOT_FOUND},
        {"Sharing", ERROR_SHARING_VIOLATION},
        {"Unknown", 0x2000ABCD},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        std::string expected = SystemTextA(row.code);
        // SystemMessage falls back to the decimal code when the system has no text, so the
        // expectation does the same.
        if (expected.empty())
            expected = std::to_string(row.code);
        EXPECT_EQ(expected, Core::ThreadText::SystemMessage(row.code));
    }
}
