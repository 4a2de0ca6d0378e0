#include "updater/BoundedOpen.h"

#include "core/win32/Windows.h"

#include <gtest/gtest.h>

#include <string>

#include "core/ManualResetEvent.h"
#include "testing/FileBytes.h"
#include "testing/PipeTestNames.h"
#include "testing/ScratchFolder.h"

using Tollbeck::Updater::BoundedOpen;

namespace {

// An open that waits on its holder, as one that breaks another user's oplock waits for the
// break to be acknowledged: it ends when released, opening the file it was asked for.
Core::ManualResetEvent* release = nullptr;
Core::ManualResetEvent* ended = nullptr;
Core::ManualResetEvent* begun = nullptr;  // set, when there is one, as the open begins

HANDLE WINAPI OpenWhenReleased(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                               DWORD disposition, DWORD flags, HANDLE model)
{
    if (begun != nullptr)
        begun->Set();
    release->WaitOne(120000);
    const HANDLE opened = CreateFileA(path, access, share, security, disposition, flags, model);
    const DWORD error = GetLastError();
    ended->Set();
    SetLastError(error);
    return opened;
}

// An open that waits in a synchronous read of a pipe nobody writes to: a wait that
// CancelSynchronousIo can end, as it ends a create waiting on an oplock break on Windows.
HANDLE waitingPipe = INVALID_HANDLE_VALUE;

HANDLE WINAPI OpenAfterAReadOfAPipe(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                    DWORD disposition, DWORD flags, HANDLE model)
{
    char byte = 0;
    DWORD count = 0;
    if (!ReadFile(waitingPipe, &byte, 1, &count, nullptr)) {
        const DWORD error = GetLastError();
        ended->Set();
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    ended->Set();
    return CreateFileA(path, access, share, security, disposition, flags, model);
}

}  // namespace

TEST(BoundedOpenTest, OpenThatEndsInTimeGivesItsHandleOrItsError)
{
    Testing::ScratchFolder scratch("BoundedOpenPlain");
    const std::string path = scratch.Child("p.msi");
    Testing::WriteFileBytes(path, "bytes");
    uint32_t error = 99;
    {
        const Core::Win32::ScopedHandle opened =
            BoundedOpen::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, 30000, nullptr, error);
        ASSERT_TRUE(opened.IsValid()) << error;
        EXPECT_EQ(0u, error);
        char bytes[8] = {};
        DWORD count = 0;
        EXPECT_TRUE(ReadFile(opened.Get(), bytes, sizeof(bytes), &count, nullptr));
        EXPECT_EQ("bytes", std::string(bytes, count));
    }
    const Core::Win32::ScopedHandle missing = BoundedOpen::Open(scratch.Child("none").c_str(), GENERIC_READ,
                                                                FILE_SHARE_READ, 0, 30000, nullptr, error);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_EQ(static_cast<uint32_t>(ERROR_FILE_NOT_FOUND), error);
}

TEST(BoundedOpenTest, OpenStillWaitingAfterTheBoundIsGivenUpAndWhatItOpensLaterIsClosed)
{
    Testing::ScratchFolder scratch("BoundedOpenWaiting");
    const std::string path = scratch.Child("held.msi");
    Testing::WriteFileBytes(path, "bytes");
    Core::ManualResetEvent released(false);
    Core::ManualResetEvent openEnded(false);
    release = &released;
    ended = &openEnded;
    const struct
    {
        const char* label;
        bool quit;
        uint32_t error;
        ULONGLONG most;  // ms the caller may have waited
    } rows[] = {
        {"the bound", false, WAIT_TIMEOUT, 200 + BoundedOpen::CancelGrace + 2000},
        // The stop never waits: not even the cancel's grace. (Set as the open begins: a set
        // quit event begins none.)
        {"the quit event", true, ERROR_SERVICE_NOT_ACTIVE, 500},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        released.Reset();
        openEnded.Reset();
        Core::ManualResetEvent quit(false);
        begun = row.quit ? &quit : nullptr;
        uint32_t error = 0;
        const ULONGLONG started = GetTickCount64();
        {
            const Core::Win32::ScopedHandle opened =
                BoundedOpen::Open(path.c_str(), GENERIC_READ, 0, 0, row.quit ? 30000 : 200, quit.Handle(),
                                  error, OpenWhenReleased);
            const ULONGLONG waited = GetTickCount64() - started;
            EXPECT_FALSE(opened.IsValid());
            EXPECT_EQ(row.error, error);
            EXPECT_LE(waited, row.most);
            printf("%s: given up after %llu ms\n", row.label, static_cast<unsigned long long>(waited));
        }
        // The open ends later, holding the file with no sharing; its thread closes it.
        released.Set();
        ASSERT_TRUE(openEnded.WaitOne(30000));
        bool free = false;
        Core::ManualResetEvent never(false);
        for (int i = 0; i < 250 && !free; ++i) {
            HANDLE again = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            free = again != INVALID_HANDLE_VALUE;
            if (free)
                CloseHandle(again);
            else
                never.WaitOne(20);
        }
        EXPECT_TRUE(free) << "the late open's handle was left open";
    }
    release = nullptr;
    ended = nullptr;
    begun = nullptr;
}

TEST(BoundedOpenTest, CancelledWaitAnswersWithTheErrorItEndedWith)
{
    Testing::ScratchFolder scratch("BoundedOpenCancelled");
    const std::string path = scratch.Child("p.msi");
    Testing::WriteFileBytes(path, "bytes");
    const std::wstring pipeName = Testing::PipeNameForTest(L"bounded-open");
    const Core::Win32::ScopedHandle server(CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(server.IsValid()) << GetLastError();
    const Core::Win32::ScopedHandle client(
        CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(client.IsValid()) << GetLastError();
    waitingPipe = client.Get();
    Core::ManualResetEvent openEnded(false);
    ended = &openEnded;
    uint32_t error = 0;
    const ULONGLONG started = GetTickCount64();
    {
        const Core::Win32::ScopedHandle opened = BoundedOpen::Open(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, 200, nullptr, error, OpenAfterAReadOfAPipe);
        EXPECT_FALSE(opened.IsValid());
    }
    const ULONGLONG waited = GetTickCount64() - started;
    printf("cancelled after %llu ms with error %u\n", static_cast<unsigned long long>(waited), error);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_OPERATION_ABORTED), error);
    EXPECT_LE(waited, 200 + BoundedOpen::CancelGrace + 2000);
    // Whatever happened, the read ends here before the pipe goes.
    DWORD written = 0;
    WriteFile(server.Get(), "x", 1, &written, nullptr);
    EXPECT_TRUE(openEnded.WaitOne(30000));
    ended = nullptr;
    waitingPipe = INVALID_HANDLE_VALUE;
}

namespace {

// One caller of Open on a thread of its own, with a bound of 100 ms and the waiting open.
struct Caller
{
    std::string path;
    uint32_t error = 0;
    bool opened = false;
};

DWORD WINAPI CallOpen(void* parameter)
{
    Caller& caller = *static_cast<Caller*>(parameter);
    const Core::Win32::ScopedHandle opened = BoundedOpen::Open(
        caller.path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, 100, nullptr, caller.error, OpenWhenReleased);
    caller.opened = opened.IsValid();
    return 0;
}

}  // namespace

TEST(BoundedOpenTest, OpensAreRefusedWhileTheMostThreadsAreHeldAndNoneBeginsAfterTheQuit)
{
    Testing::ScratchFolder scratch("BoundedOpenHeld");
    const std::string path = scratch.Child("p.msi");
    Testing::WriteFileBytes(path, "bytes");
    Core::ManualResetEvent released(false);
    Core::ManualResetEvent openEnded(false);
    release = &released;
    ended = &openEnded;
    // As many opens as there are places, all held by their holder and given up at once.
    Caller callers[BoundedOpen::MostThreads];
    HANDLE threads[BoundedOpen::MostThreads] = {};
    for (uint32_t i = 0; i < BoundedOpen::MostThreads; ++i) {
        callers[i].path = path;
        threads[i] = CreateThread(nullptr, 0, CallOpen, &callers[i], 0, nullptr);
        ASSERT_NE(nullptr, threads[i]) << GetLastError();
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(BoundedOpen::MostThreads, threads, TRUE, 60000));
    for (uint32_t i = 0; i < BoundedOpen::MostThreads; ++i) {
        CloseHandle(threads[i]);
        EXPECT_FALSE(callers[i].opened);
        EXPECT_EQ(static_cast<uint32_t>(WAIT_TIMEOUT), callers[i].error);
    }
    // While their threads wait, a further open is refused at once, and begins nothing.
    uint32_t error = 0;
    ULONGLONG started = GetTickCount64();
    {
        const Core::Win32::ScopedHandle refused =
            BoundedOpen::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, 30000, nullptr, error);
        EXPECT_FALSE(refused.IsValid());
    }
    EXPECT_EQ(BoundedOpen::ThreadsHeldError, error);
    EXPECT_TRUE(BoundedOpen::IsGivenUp(error));
    EXPECT_LE(GetTickCount64() - started, 500u);
    printf("refused after %llu ms while %u opens were held\n",
           static_cast<unsigned long long>(GetTickCount64() - started), BoundedOpen::MostThreads);

    // Once the holder lets go, the places come back.
    released.Set();
    bool opened = false;
    Core::ManualResetEvent never(false);
    for (int i = 0; i < 250 && !opened; ++i) {
        const Core::Win32::ScopedHandle again =
            BoundedOpen::Open(path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, 30000, nullptr, error);
        opened = again.IsValid();
        if (!opened) {
            EXPECT_EQ(BoundedOpen::ThreadsHeldError, error);
            never.WaitOne(20);
        }
    }
    EXPECT_TRUE(opened);

    // A set quit event: refused before any thread is made, whatever the open would do.
    Core::ManualResetEvent quit(true);
    released.Reset();
    openEnded.Reset();
    started = GetTickCount64();
    {
        const Core::Win32::ScopedHandle stopping = BoundedOpen::Open(
            path.c_str(), GENERIC_READ, FILE_SHARE_READ, 0, 30000, quit.Handle(), error, OpenWhenReleased);
        EXPECT_FALSE(stopping.IsValid());
    }
    EXPECT_EQ(static_cast<uint32_t>(ERROR_SERVICE_NOT_ACTIVE), error);
    EXPECT_FALSE(openEnded.WaitOne(200)) << "an open began after the quit";
    EXPECT_LE(GetTickCount64() - started, 1000u);
    released.Set();
    release = nullptr;
    ended = nullptr;
}
