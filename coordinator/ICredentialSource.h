#ifndef COORDINATOR_ICREDENTIALSOURCE_H
#define COORDINATOR_ICREDENTIALSOURCE_H

namespace Tollbeck {
namespace Service {

class ICredentialComponent;

// Where the session login finds the credential component at each attempt: the service
// object offers it.
class ICredentialSource
{
public:
    // The component, not owned, or null when there is none.
    virtual ICredentialComponent* GetCredentialComponent() = 0;

protected:
    // Not deleted through this interface.
    virtual ~ICredentialSource() {}
};

}  // namespace Service
}  // namespace Tollbeck

#endif  // COORDINATOR_ICREDENTIALSOURCE_H
