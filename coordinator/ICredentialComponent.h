#ifndef COORDINATOR_ICREDENTIALCOMPONENT_H
#define COORDINATOR_ICREDENTIALCOMPONENT_H

#include <cstdint>

#include <botan/secmem.h>

namespace Core {
namespace Xml {
class XmlDocument;
}  // namespace Xml
}  // namespace Core

namespace Tollbeck {
namespace Service {

// The credential steps of the session login, done by a component from outside the system:
// it fills the credential document sent in the first exchange, opens the challenge that
// comes back, and seals the answer block. Called on the session's login thread, one call at
// a time; the stop waits for a call under way. The service object owns it and deletes it
// through this interface.
class ICredentialComponent
{
public:
    virtual ~ICredentialComponent() {}

    // Fills an empty document with the credentials; false when it has none to give.
    virtual bool Fill(Core::Xml::XmlDocument& document) = 0;
    // The challenge opened; throws when it cannot be opened.
    virtual Botan::secure_vector<uint8_t> Open(const Botan::secure_vector<uint8_t>& challenge) = 0;
    // The answer block sealed; throws when it cannot be sealed.
    virtual Botan::secure_vector<uint8_t> Seal(const Botan::secure_vector<uint8_t>& block) = 0;
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_ICREDENTIALCOMPONENT_H
