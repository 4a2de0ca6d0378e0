#ifndef COORDINATOR_LOGINOUTCOME_H
#define COORDINATOR_LOGINOUTCOME_H

#include <cstdint>
#include <functional>

#include "core/win32/Windows.h"

namespace Tollbeck {
namespace Service {

// What a login ended with, as the session requests that waited for it are told: status 1
// with the session's id and key, or the login's status (the id 0, the key zeros). The key is
// wiped when the outcome goes; it is not copied.
struct LoginOutcome
{
    static constexpr uint32_t KeySize = 16;

    explicit LoginOutcome(uint32_t status) : status(status), sessionId(0)
    {
        SecureZeroMemory(key, sizeof(key));
    }
    ~LoginOutcome() { SecureZeroMemory(key, sizeof(key)); }
    LoginOutcome(const LoginOutcome&) = delete;
    LoginOutcome& operator=(const LoginOutcome&) = delete;

    uint32_t status;
    uint64_t sessionId;
    uint8_t key[KeySize];
};

// Told once of the outcome of the login a session request waited for. Runs on the login's
// own thread, or on the asker's when the outcome was known at once (see Session::Join);
// holds no lock of the session's and must not throw.
using LoginWaiter = std::function<void(const LoginOutcome& outcome)>;

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_LOGINOUTCOME_H
