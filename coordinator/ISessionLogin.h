#ifndef COORDINATOR_ISESSIONLOGIN_H
#define COORDINATOR_ISESSIONLOGIN_H

#include <cstdint>

namespace Tollbeck {
namespace Service {

// The login that the session-identifier handler asks for: the coordinator's service object
// offers it. Called on pipe threads; the implementation serialises logins itself.
class ISessionLogin
{
public:
    static constexpr uint32_t KeySize = 16;

    // 1 when a session is held: sessionId and key are then filled. Any other value is a
    // login status (11 no "Login" server, 5, 10, 13, 21, 23, 24, 25) and leaves them alone.
    virtual uint32_t Login(uint64_t& sessionId, uint8_t (&key)[KeySize]) = 0;

protected:
    // Not deleted through this interface: the service object's owner deletes it.
    virtual ~ISessionLogin() {}
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_ISESSIONLOGIN_H
