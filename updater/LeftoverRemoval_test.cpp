/*
 * Plants empty files under two prefixes in a scratch folder. It checks that LeftoverRemoval
 * removes them on its own thread and leaves other entries. It also checks that an early
 * destruction stops the thread within a second, with the terminate callback never called in either
 * test.
 */
#include "updater/LeftoverRemoval.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/ManualResetEvent.h"
#include "testing/FileBytes.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::LeftoverRemoval;

namespace {

int CountNamed(const std::string& folder, const char* prefix)
{
    int count = 0;
    WIN32_FIND_DATAA found;
    // The pattern matches files and folders alike. No match gives an invalid handle and a count of
    // 0.
    HANDLE find = FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return 0;
    do
        ++count;
    while (FindNextFileA(find, &found));
    FindClose(find);
    return count;
}

void Plant(const std::string& folder, const char* prefix, int count)
{
    for (int i = 0; i < count; ++i) {
        // CREATE_NEW fails on an existing name. A failed ASSERT here leaves only this helper, not
        // the calling test.
        HANDLE file = CreateFileA((folder + "\\" + prefix + std::to_string(i)).c_str(), GENERIC_WRITE, 0,
                                  nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file) << GetLastError();
        CloseHandle(file);
    }
}

}  // namespace

TEST(LeftoverRemovalTest, RemovesEveryPrefixOnItsOwnThreadAndLeavesTheRest)
{
    Testing::ScratchFolder scratch("LeftoverRemovalAll");
    Plant(scratch.Path(), "Staging ", 100);
    Plant(scratch.Path(), "Updates ", 100);
    Testing::WriteFileBytes(scratch.Child("Other"), "other");
    int terminated = 0;
    {
        // The files are named "Staging 0", "Staging 1" and so on, while the prefixes are given
        // without the blank.
        LeftoverRemoval removal(scratch.Path().c_str(), {"Staging", "Updates"},
                                [&terminated]() { ++terminated; });
        ASSERT_EQ(1, removal.Start());
        // The event is never set, so WaitOne(20) is a 20 ms pause. The loop waits at most 1500
        // pauses, about 30 seconds, before the check below.
        Core::ManualResetEvent pause(false);
        for (int i = 0; i < 1500 && removal.IsRunning(); ++i)
            pause.WaitOne(20);
        EXPECT_FALSE(removal.IsRunning());
    }
    // Counted after the block has ended, by which point the destructor has joined the thread.
    EXPECT_EQ(0, CountNamed(scratch.Path(), "Staging"));
    EXPECT_EQ(0, CountNamed(scratch.Path(), "Updates"));
    EXPECT_EQ("other", Testing::ReadFileBytes(scratch.Child("Other")));
    EXPECT_EQ(0, terminated);
}

TEST(LeftoverRemovalTest, StopEndsItWithinASecondWithoutATerminate)
{
    Testing::ScratchFolder scratch("LeftoverRemovalStopped");
    Plant(scratch.Path(), "Staging ", 4000);
    int terminated = 0;
    std::unique_ptr<LeftoverRemoval> removal(
        new LeftoverRemoval(scratch.Path().c_str(), {"Staging"}, [&terminated]() { ++terminated; }));
    ASSERT_EQ(1, removal->Start());
    // Stopped at once, while most of it is still to do: the destructor stops and joins.
    const ULONGLONG started = GetTickCount64();
    // reset runs the destructor, which stops and joins the thread; the measured time covers both.
    removal.reset();
    const ULONGLONG stopped = GetTickCount64() - started;
    // How many files remain depends on timing, so that number is printed, not checked.
    printf("stopped %llu ms after the stop began; %d of 4000 left\n",
           static_cast<unsigned long long>(stopped), CountNamed(scratch.Path(), "Staging"));
    EXPECT_LT(stopped, 1000u);
    EXPECT_EQ(0, terminated);
}
