#include "testing/ProcessHandleCount.h"

#include "core/win32/Windows.h"

#include <vector>

namespace Testing {

namespace {

// SystemExtendedHandleInformation (64): one entry per handle of every process.
const ULONG ExtendedHandleInformation = 64;
const LONG InfoLengthMismatch = static_cast<LONG>(0xC0000004L);

struct HandleEntry
{
    PVOID object;
    ULONG_PTR uniqueProcessId;
    ULONG_PTR handleValue;
    ULONG grantedAccess;
    USHORT creatorBackTraceIndex;
    USHORT objectTypeIndex;
    ULONG handleAttributes;
    ULONG reserved;
};

struct HandleTable
{
    ULONG_PTR numberOfHandles;
    ULONG_PTR reserved;
    HandleEntry handles[1];
};

typedef LONG(WINAPI* QuerySystemInformation)(ULONG informationClass, PVOID buffer, ULONG length,
                                             PULONG returnLength);

}  // namespace

long ProcessHandleCount()
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    QuerySystemInformation query =
        ntdll != nullptr
            ? reinterpret_cast<QuerySystemInformation>(GetProcAddress(ntdll, "NtQuerySystemInformation"))
            : nullptr;
    if (query == nullptr)
        return -1;

    // The table grows between calls while other processes run: retry with more room, bounded.
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG length = 0;
        LONG status =
            query(ExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &length);
        if (status == InfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0)
            return -1;
        const HandleTable* table = reinterpret_cast<const HandleTable*>(buffer.data());
        ULONG_PTR self = GetCurrentProcessId();
        long count = 0;
        for (ULONG_PTR i = 0; i < table->numberOfHandles; ++i) {
            if (table->handles[i].uniqueProcessId == self)
                ++count;
        }
        return count;
    }
    return -1;
}

}  // namespace Testing
