#ifndef COORDINATOR_ISESSIONLOGIN_H
#define COORDINATOR_ISESSIONLOGIN_H

#include <cstdint>
#include <functional>

#include "coordinator/LoginOutcome.h"

namespace Tollbeck {
namespace Service {

// The login that the session-identifier handler asks for: the coordinator's service object
// offers it. Called on pipe threads; it never waits for a login.
class ISessionLogin
{
public:
    static constexpr uint32_t KeySize = LoginOutcome::KeySize;
    // Login's answer when the request's waiter is told of the outcome later.
    static constexpr uint32_t Waiting = 0;
    // Gives the waiter of a request that must wait for a login; called at most once, on the
    // caller's thread, holding no lock of the login's. May throw: then nothing waits.
    using Park = std::function<LoginWaiter()>;

    // 1 with the held session (sessionId and key filled), 11 without a "Login" server, 24 once
    // the service stops: the outputs are left alone for these. Otherwise park() gives the
    // request's waiter, which joins the login under way or starts one, and Login answers
    // Waiting: the waiter is told of that login's outcome once, on the login's own thread, or
    // at once on this one when the outcome is known meanwhile (see Session::Join).
    virtual uint32_t Login(uint64_t& sessionId, uint8_t (&key)[KeySize], const Park& park) = 0;

protected:
    // Not deleted through this interface: the service object's owner deletes it.
    virtual ~ISessionLogin() {}
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_ISESSIONLOGIN_H
