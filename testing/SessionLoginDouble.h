#ifndef TESTING_SESSIONLOGINDOUBLE_H
#define TESTING_SESSIONLOGINDOUBLE_H

// Test-only: included by the coordinator's _test files, never by the library.

#include "core/win32/Windows.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>

#include "coordinator/ISessionLogin.h"
#include "core/Exception.h"
#include "core/net/WebException.h"

namespace Tollbeck {
namespace Service {

// A login that answers a set status, throws, or waits for the test.
class SessionLoginDouble : public ISessionLogin
{
public:
    enum class Mode
    {
        Answer,
        ThrowWebException,
        ThrowCoreExceptionPointer,
        ThrowStdException,
        ThrowBadAlloc,
        ThrowInt,
        WaitForRelease
    };

    SessionLoginDouble()
        : mode(Mode::Answer), status(1), sessionId(0x1122334455667788ull), calls(0),
          entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release(CreateEventW(nullptr, TRUE, FALSE, nullptr)), callsToReach(0),
          reached(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        for (uint8_t i = 0; i < KeySize; ++i)
            key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    ~SessionLoginDouble() override
    {
        CloseHandle(entered);
        CloseHandle(release);
        CloseHandle(reached);
    }

    uint32_t Login(uint64_t& id, uint8_t (&out)[KeySize]) override
    {
        if (InterlockedIncrement(&calls) == callsToReach)
            SetEvent(reached);
        SetEvent(entered);
        switch (mode) {
        case Mode::ThrowWebException:
            throw Core::Net::WebException("The server name or address could not be resolved");
        case Mode::ThrowCoreExceptionPointer:
            throw new Core::Exception("thrown by pointer");
        case Mode::ThrowStdException:
            throw std::runtime_error("crypto failure");
        case Mode::ThrowBadAlloc:
            throw std::bad_alloc();
        case Mode::ThrowInt:
            throw 42;
        case Mode::WaitForRelease:
            WaitForSingleObject(release, 30000);
            break;
        case Mode::Answer:
            break;
        }
        if (status == 1) {
            id = sessionId;
            memcpy(out, key, KeySize);
        }
        return status;
    }

    Mode mode;
    uint32_t status;
    uint64_t sessionId;
    uint8_t key[KeySize];
    volatile LONG calls;
    HANDLE entered;
    HANDLE release;
    // `reached` is set by the call that brings `calls` to callsToReach (0: never).
    LONG callsToReach;
    HANDLE reached;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // TESTING_SESSIONLOGINDOUBLE_H
