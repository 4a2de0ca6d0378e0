#ifndef TESTING_TESTEVENT_H
#define TESTING_TESTEVENT_H

#include "core/win32/Windows.h"

namespace Testing {

// A manual-reset event owned by a test, whose waits are bounded (15 s unless told).
class TestEvent
{
public:
    static const DWORD DefaultWait = 15000;

    TestEvent() : handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~TestEvent() { CloseHandle(handle); }
    TestEvent(const TestEvent&) = delete;
    TestEvent& operator=(const TestEvent&) = delete;

    void Set() { SetEvent(handle); }
    bool Wait(DWORD milliseconds = DefaultWait) const
    {
        return WaitForSingleObject(handle, milliseconds) == WAIT_OBJECT_0;
    }
    bool IsSet() const { return Wait(0); }
    HANDLE Handle() const { return handle; }

private:
    HANDLE handle;
};

}  // namespace Testing

#endif  // TESTING_TESTEVENT_H
