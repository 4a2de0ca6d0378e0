#ifndef TESTING_CREDENTIALCOMPONENTDOUBLE_H
#define TESTING_CREDENTIALCOMPONENTDOUBLE_H

// Test-only: included by the coordinator's _test files, never by the library.

#include "core/win32/Windows.h"

#include <cstdint>

#include "coordinator/ICredentialComponent.h"
#include "coordinator/ICredentialSource.h"
#include "core/Exception.h"
#include "core/xml/XmlDocument.h"
#include "outside/credentials/StandInCredentials.h"

namespace Testing {

// The credential component in process: in its normal mode it does what the stand-in DLL
// does (outside/credentials), which the web-service stand-in expects; the other modes fail
// one step. It counts its calls and keeps the last block it was asked to seal. It is also
// the source the session asks for it, or a source without a component.
class CredentialComponentDouble : public Tollbeck::Service::ICredentialComponent,
                                  public Tollbeck::Service::ICredentialSource
{
public:
    enum class Mode
    {
        Normal,
        FillFails,
        OpenThrows,
        OpenGivesSevenBytes,
        SealThrows,
        SealGivesNothing,
        Absent  // the source has no component
    };

    explicit CredentialComponentDouble(Mode mode = Mode::Normal) : mode(mode) {}

    Tollbeck::Service::ICredentialComponent* GetCredentialComponent() override
    {
        return mode == Mode::Absent ? nullptr : this;
    }

    bool Fill(Core::Xml::XmlDocument& document) override
    {
        ++fills;
        if (fillGate != nullptr) {
            SetEvent(filling);
            WaitForSingleObject(fillGate, 30000);
        }
        return mode != Mode::FillFails && document.LoadXml(STAND_IN_CREDENTIALS);
    }

    Botan::secure_vector<uint8_t> Open(const Botan::secure_vector<uint8_t>& challenge) override
    {
        ++opens;
        if (mode == Mode::OpenThrows)
            throw Core::Exception("open failed");
        Botan::secure_vector<uint8_t> opened(challenge);
        for (uint8_t& byte : opened)
            byte ^= STAND_IN_OPEN_MASK;
        if (mode == Mode::OpenGivesSevenBytes && opened.size() > 7)
            opened.resize(7);
        return opened;
    }

    Botan::secure_vector<uint8_t> Seal(const Botan::secure_vector<uint8_t>& block) override
    {
        ++seals;
        sealedBlock = block;
        if (mode == Mode::SealThrows)
            throw Core::Exception("seal failed");
        if (mode == Mode::SealGivesNothing)
            return Botan::secure_vector<uint8_t>();
        return Unseal(block);
    }

    // Sealing is its own inverse.
    static Botan::secure_vector<uint8_t> Unseal(const Botan::secure_vector<uint8_t>& sealed)
    {
        Botan::secure_vector<uint8_t> block(sealed);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] ^= StandInSealPad[i % 16];
        return block;
    }

    Mode mode;
    // When set (not owned), Fill sets `filling` and then waits for the gate, at most 30 s: a
    // login held in flight until the test opens it.
    HANDLE fillGate = nullptr;
    HANDLE filling = nullptr;
    int fills = 0;
    int opens = 0;
    int seals = 0;
    Botan::secure_vector<uint8_t> sealedBlock;  // the last block handed to Seal
};

}  // namespace Testing

#endif  // TESTING_CREDENTIALCOMPONENTDOUBLE_H
