/*
 * Checks that placed bytes end just before a committed PAGE_NOACCESS page, and that Place refuses
 * an oversize count but accepts a count of zero.
 */
#include "testing/GuardPageBuffer.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

namespace {

TEST(GuardPageBufferTest, PlacedBytesEndAtAnInaccessiblePage)
{
    Testing::GuardPageBuffer buffer(100);
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    uint8_t* placed = buffer.Place(bytes, sizeof(bytes));
    ASSERT_NE(nullptr, placed);
    EXPECT_EQ(0, memcmp(bytes, placed, sizeof(bytes)));

    // VirtualQuery on the first byte past the placed ones must report the fence page, which is
    // committed yet inaccessible.
    MEMORY_BASIC_INFORMATION behind = {};
    ASSERT_NE(0u, VirtualQuery(placed + sizeof(bytes), &behind, sizeof(behind)))
        << "VirtualQuery " << GetLastError();
    EXPECT_EQ(static_cast<DWORD>(PAGE_NOACCESS), behind.Protect);
    EXPECT_EQ(static_cast<DWORD>(MEM_COMMIT), behind.State);

    MEMORY_BASIC_INFORMATION last = {};
    ASSERT_NE(0u, VirtualQuery(placed + sizeof(bytes) - 1, &last, sizeof(last)))
        << "VirtualQuery " << GetLastError();
    EXPECT_EQ(static_cast<DWORD>(PAGE_READWRITE), last.Protect);
}

TEST(GuardPageBufferTest, PlaceBeyondCapacityAnswersNull)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    Testing::GuardPageBuffer buffer(1);
    // A capacity of 1 rounds up to one page, so one byte more than a page is refused; a count of 0
    // still answers the end of that page.
    EXPECT_EQ(nullptr, buffer.Place("", static_cast<size_t>(info.dwPageSize) + 1));
    EXPECT_NE(nullptr, buffer.Place("", 0));
}

}  // namespace
