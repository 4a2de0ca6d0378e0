#ifndef TESTING_SESSIONLOGINDOUBLE_H
#define TESTING_SESSIONLOGINDOUBLE_H

// Test-only: included by the coordinator's _test files, never by the library.

#include "core/win32/Windows.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#include "coordinator/ISessionLogin.h"
#include "core/Exception.h"
#include "core/net/WebException.h"

namespace Tollbeck {
namespace Service {

// A login that answers a set status at once, throws, or parks every request until the test
// releases them all with one outcome (as the login's thread tells its waiters).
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
        Park
    };

    SessionLoginDouble()
        : mode(Mode::Answer), status(1), sessionId(0x1122334455667788ull), calls(0),
          entered(CreateEventW(nullptr, TRUE, FALSE, nullptr)), callsToReach(0),
          reached(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
        for (uint8_t i = 0; i < KeySize; ++i)
            key[i] = static_cast<uint8_t>(0xA0 + i);
    }
    ~SessionLoginDouble() override
    {
        CloseHandle(entered);
        CloseHandle(reached);
    }

    // The waiter is kept before the call is counted, so that once `reached` is set every
    // parked request can be released.
    uint32_t Login(uint64_t& id, uint8_t (&out)[KeySize], const Park& park) override
    {
        if (mode == Mode::Park) {
            LoginWaiter waiter = park();
            std::lock_guard<std::mutex> guard(lock);
            waiters.push_back(waiter);
        }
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
        case Mode::Park:
            return Waiting;
        case Mode::Answer:
            break;
        }
        if (status == 1) {
            id = sessionId;
            memcpy(out, key, KeySize);
        }
        return status;
    }

    // Tells every parked request's waiter, on this thread, the outcome `status` gives (with
    // the id and key for 1); answers how many were told.
    size_t Release()
    {
        std::vector<LoginWaiter> told;
        {
            std::lock_guard<std::mutex> guard(lock);
            told.swap(waiters);
        }
        LoginOutcome outcome(status);
        if (status == 1) {
            outcome.sessionId = sessionId;
            memcpy(outcome.key, key, KeySize);
        }
        for (LoginWaiter& waiter : told)
            waiter(outcome);
        return told.size();
    }

    Mode mode;
    uint32_t status;
    uint64_t sessionId;
    uint8_t key[KeySize];
    volatile LONG calls;
    HANDLE entered;
    // `reached` is set by the call that brings `calls` to callsToReach (0: never).
    LONG callsToReach;
    HANDLE reached;

private:
    std::mutex lock;
    std::vector<LoginWaiter> waiters;  // guarded by lock
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // TESTING_SESSIONLOGINDOUBLE_H
