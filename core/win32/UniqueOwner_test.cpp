/*
 * Tests UniqueOwner across eight kinds of resource through a typed suite that runs one shared
 * owner-path check on each kind. It then checks single behaviours: the last error surviving a
 * close, ScopedHandle moves, event sources closing through their own call, and heap and local
 * blocks. Each Kind supplies the traits to use, a way to acquire a fresh resource, a probe for
 * whether one has been released, and the values its traits treat as empty.
 */
#include "core/win32/UniqueOwner.h"

#include "core/win32/Windows.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/win32/HeapBlock.h"
#include "core/win32/LocalBlock.h"
#include "core/win32/ScopedEventSource.h"
#include "core/win32/ScopedFindHandle.h"
#include "core/win32/ScopedHandle.h"
#include "core/win32/ScopedInternetHandle.h"
#include "core/win32/ScopedModule.h"
#include "core/win32/ScopedServiceHandle.h"
#include "testing/OwnerPaths.h"

namespace Core {
namespace Win32 {
namespace {

// Each kind with a real resource of its own. Where the system shows whether a resource is
// gone, IsReleased asks it; elsewhere the recorded closes are the evidence.
struct KernelHandleKind
{
    typedef KernelHandleTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    // A manual-reset, unsignalled, unnamed event is the cheapest kernel handle to make.
    static HANDLE Acquire() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    static bool IsReleased(HANDLE handle)
    {
        DWORD flags = 0;
        // Once a handle is closed, GetHandleInformation fails with ERROR_INVALID_HANDLE.
        return !GetHandleInformation(handle, &flags) && GetLastError() == ERROR_INVALID_HANDLE;
    }
    // KernelHandleTraits rejects both values, though only null is its Empty().
    static std::vector<HANDLE> EmptyValues() { return {nullptr, INVALID_HANDLE_VALUE}; }
};

struct FindHandleKind
{
    typedef FindHandleTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    static HANDLE Acquire()
    {
        char folder[MAX_PATH];
        GetSystemDirectoryA(folder, MAX_PATH);
        WIN32_FIND_DATAA data;
        // Searching the system folder with a wildcard gives a folder that has entries, so the
        // search yields a real handle.
        return FindFirstFileA((std::string(folder) + "\\*").c_str(), &data);
    }
    static bool IsReleased(HANDLE) { return true; }
    // Empty() comes first; null follows because IsValid rejects it as well.
    static std::vector<HANDLE> EmptyValues() { return {INVALID_HANDLE_VALUE, nullptr}; }
};

struct ServiceHandleKind
{
    typedef ServiceHandleTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    // SC_MANAGER_CONNECT is the least access that still returns a manager handle.
    static SC_HANDLE Acquire() { return OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT); }
    static bool IsReleased(SC_HANDLE) { return true; }
    static std::vector<SC_HANDLE> EmptyValues() { return {nullptr}; }
};

struct InternetHandleKind
{
    typedef InternetHandleTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    static HINTERNET Acquire()
    {
        return InternetOpenA("OwnerTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    }
    // WinINet looks its handles up in a table, so asking about a closed one is safe.
    static bool IsReleased(HINTERNET handle)
    {
        DWORD type = 0;
        DWORD size = sizeof(type);
        // Once the handle is closed, the query fails.
        return !InternetQueryOptionA(handle, INTERNET_OPTION_HANDLE_TYPE, &type, &size);
    }
    static std::vector<HINTERNET> EmptyValues() { return {nullptr}; }
};

// Wine answers every RegisterEventSourceA with the same handle, so the sources here are
// distinct made-up values closed by a call that accepts them.
BOOL WINAPI AcceptDeregister(HANDLE)
{
    return TRUE;
}

struct EventSourceKind
{
    typedef EventSourceTraits Traits;
    static Traits MakeTraits()
    {
        Traits traits;
        // The made-up handles go to AcceptDeregister and never reach the system's deregistration.
        traits.deregister = AcceptDeregister;
        return traits;
    }
    static HANDLE Acquire()
    {
        static ULONG_PTR next = 0x4000;
        // A static counter gives each call a new non-null value, four apart from the last.
        return reinterpret_cast<HANDLE>(next += 4);
    }
    static bool IsReleased(HANDLE) { return true; }
    static std::vector<HANDLE> EmptyValues() { return {nullptr}; }
};

// Blocks of a heap of the test's own, so a walk of it shows which are still allocated.
struct HeapBlockKind
{
    typedef HeapBlockTraits Traits;
    static HANDLE Heap()
    {
        // One private heap is made on first use and kept for the whole run.
        static const HANDLE heap = HeapCreate(0, 0, 0);
        return heap;
    }
    static Traits MakeTraits()
    {
        Traits traits;
        traits.heap = Heap();
        return traits;
    }
    static void* Acquire() { return HeapAlloc(Heap(), 0, 64); }
    static bool IsReleased(void* block)
    {
        // A zeroed entry starts the walk at the heap's first entry; a block still allocated shows
        // up as a busy entry at the same address.
        PROCESS_HEAP_ENTRY entry = {};
        while (HeapWalk(Heap(), &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0 && entry.lpData == block)
                return false;
        }
        return true;
    }
    static std::vector<void*> EmptyValues() { return {nullptr}; }
};

struct LocalBlockKind
{
    typedef LocalBlockTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    // LMEM_FIXED makes the returned value the memory's own address.
    static void* Acquire() { return LocalAlloc(LMEM_FIXED, 64); }
    static bool IsReleased(void*) { return true; }
    static std::vector<void*> EmptyValues() { return {nullptr}; }
};

// Loading one DLL twice gives the same handle, so the two resources of a row come from two.
struct ModuleKind
{
    typedef ModuleTraits Traits;
    static Traits MakeTraits() { return Traits(); }
    static HMODULE Acquire()
    {
        static int loads = 0;
        // Odd counts load one DLL and even counts the other, so the first call (loads 1) and the
        // second (loads 2) get different modules.
        return LoadLibraryExW(++loads % 2 != 0 ? L"version.dll" : L"msimg32.dll", nullptr, 0);
    }
    static bool IsReleased(HMODULE) { return true; }
    static std::vector<HMODULE> EmptyValues() { return {nullptr}; }
};

template <typename Kind> class UniqueOwnerTest : public ::testing::Test
{
};
typedef ::testing::Types<KernelHandleKind, FindHandleKind, ServiceHandleKind, InternetHandleKind,
                         EventSourceKind, HeapBlockKind, LocalBlockKind, ModuleKind>
    Kinds;
// Every test in the suite runs once per kind listed in Kinds.
TYPED_TEST_SUITE(UniqueOwnerTest, Kinds);

TYPED_TEST(UniqueOwnerTest, EveryResourceIsClosedOnceByItsLastOwner)
{
    Testing::CheckOwnerPaths<TypeParam>();
}

// A close that fails and sets its own error.
struct FailingCloseTraits
{
    typedef int Type;
    // -1 is empty and any value from 0 up counts as held; Close only overwrites the last error.
    static int Empty() { return -1; }
    static bool IsValid(int value) { return value >= 0; }
    void Close(int) const { SetLastError(ERROR_ACCESS_DENIED); }
};

TEST(UniqueOwnerBehaviourTest, ClosingKeepsTheLastError)
{
    {
        UniqueOwner<FailingCloseTraits> owner(7);
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    // The owner closed 7 at the brace, and the ERROR_ACCESS_DENIED set by that close did not
    // replace the error.
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());

    UniqueOwner<FailingCloseTraits> owner(8);
    SetLastError(ERROR_PIPE_BUSY);
    // Reset to a different value closes 8 first, which runs the failing Close.
    owner.Reset(9);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_BUSY), GetLastError());
}

TEST(UniqueOwnerBehaviourTest, ScopedHandleMovesAndClosesItsHandle)
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(nullptr, event);
    {
        ScopedHandle first(event);
        ScopedHandle second(std::move(first));
        // The move left first empty, so only one owner is left to close the event.
        EXPECT_FALSE(first.IsValid());
        EXPECT_EQ(event, second.Get());
        ScopedHandle third;
        third = std::move(second);
        // third now holds the event; second was emptied by the move assignment.
        EXPECT_FALSE(KernelHandleKind::IsReleased(event));
    }
    EXPECT_TRUE(KernelHandleKind::IsReleased(event));
    // INVALID_HANDLE_VALUE is held but counts as invalid, so it is never passed to CloseHandle.
    EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE).IsValid());
    EXPECT_FALSE(ScopedHandle().IsValid());
    // A default find owner holds INVALID_HANDLE_VALUE, its Empty().
    EXPECT_FALSE(ScopedFindHandle().IsValid());
}

// Record what RecordDeregister receives, so the test can see how many closes reach it and with
// which handle.
int deregisterCalls = 0;
HANDLE deregistered = nullptr;
BOOL WINAPI RecordDeregister(HANDLE eventLog)
{
    ++deregisterCalls;
    deregistered = eventLog;
    return TRUE;
}

TEST(UniqueOwnerBehaviourTest, EventSourceIsClosedWithTheCallItCameWith)
{
    HANDLE fake = reinterpret_cast<HANDLE>(0x4242);
    {
        ScopedEventSource source(fake, RecordDeregister);
        ScopedEventSource moved(std::move(source));
        // The move carried the traits along, and nothing has been closed yet.
        EXPECT_EQ(0, deregisterCalls);
    }
    // Only the moved-to owner closed the handle, once, through the call it came with.
    EXPECT_EQ(1, deregisterCalls);
    EXPECT_EQ(fake, deregistered);

    // Without a call given, the system's deregistration closes a real source.
    HANDLE real = RegisterEventSourceA(nullptr, "Vantrel Owner Test");
    ASSERT_NE(nullptr, real);
    ScopedEventSource owner(real);
    // Compares function addresses, since the default traits store DeregisterEventSource itself.
    EXPECT_EQ(reinterpret_cast<void*>(DeregisterEventSource),
              reinterpret_cast<void*>(owner.GetTraits().deregister));
}

TEST(UniqueOwnerBehaviourTest, HeapBlockAllocatesZeroedFromTheHeapGiven)
{
    HeapBlock block = HeapBlock::Allocate(48, HeapBlockKind::Heap());
    ASSERT_TRUE(block.IsValid());
    EXPECT_EQ(HeapBlockKind::Heap(), block.GetTraits().heap);
    // HeapSize reports exactly the 48 bytes asked for.
    EXPECT_EQ(48u, HeapSize(HeapBlockKind::Heap(), 0, block.Get()));
    const unsigned char* bytes = block.As<unsigned char>();
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(0, bytes[i]) << i;
    void* address = block.Get();
    // Reset with no argument closes the block and leaves the owner empty.
    block.Reset();
    EXPECT_TRUE(HeapBlockKind::IsReleased(address));

    HeapBlock processHeap = HeapBlock::Allocate(16);
    ASSERT_TRUE(processHeap.IsValid());
    // Without a heap given, Allocate uses the process heap.
    EXPECT_EQ(GetProcessHeap(), processHeap.GetTraits().heap);
}

TEST(UniqueOwnerBehaviourTest, LocalBlockTakesWhatTheSystemAllocated)
{
    LocalBlock text;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(text.Receive()), 0, nullptr);
    ASSERT_NE(0u, length) << "FormatMessageW " << GetLastError();
    ASSERT_TRUE(text.IsValid());
    EXPECT_NE(L'\0', text.As<wchar_t>()[0]);
}

}  // namespace
}  // namespace Win32
}  // namespace Core
