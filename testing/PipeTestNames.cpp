/*
 * Builds per-test pipe names from gtest's current test name and the process id. It also probes a
 * pipe by opening it once as a client.
 */
#include "testing/PipeTestNames.h"

#include <gtest/gtest.h>

namespace Testing {

std::wstring PipeNameForTest(const wchar_t* prefix)
{
    const char* test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::wstring name =
        L"\\\\.\\pipe\\" + std::wstring(prefix) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    // Each byte is widened on its own, so only ASCII test names come through unchanged.
    for (const char* c = test; *c != '\0'; ++c)
        name += static_cast<wchar_t>(*c);
    return name;
}

DWORD PipeOpenError(const std::wstring& name)
{
    HANDLE client =
        CreateFileW(name.c_str(), FILE_READ_DATA | FILE_WRITE_DATA, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE)
        return GetLastError();
    // Only the outcome of the open is reported; the handle is closed at once.
    CloseHandle(client);
    return ERROR_SUCCESS;
}

}  // namespace Testing
