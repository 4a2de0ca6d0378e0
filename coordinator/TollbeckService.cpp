#include "coordinator/TollbeckService.h"

#include "core/win32/Windows.h"

#include <shlobj.h>

#include "coordinator/Configuration.h"
#include "coordinator/CredentialLibrary.h"
#include "coordinator/ICredentialComponent.h"
#include "coordinator/Listener.h"
#include "coordinator/ServiceLog.h"
#include "coordinator/Session.h"
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/Uri.h"

namespace Tollbeck {
namespace Service {

namespace {

const int32_t CommonAppData = 35;  // CSIDL_COMMON_APPDATA

static_assert(ISessionLogin::KeySize == Session::KeySize, "one key size on both sides of the login");

}  // namespace

TollbeckService::Places::Places()
    : pipeName(Listener::DefaultPipeName), traceFolder(ServiceLog::DefaultTraceFolder)
{
}

TollbeckService::TollbeckService() : TollbeckService(Places()) {}

TollbeckService::TollbeckService(const Places& places)
    : places(places), stopping(false), hostStop(nullptr), serviceLog(new ServiceLog(places.traceFolder))
{
}

TollbeckService::~TollbeckService()
{
    Stop();
}

Core::String TollbeckService::DefaultDataFolder()
{
    return Core::Path::Combine(Core::GetSpecialFolderPath(CommonAppData), "Vantrel\\Quenfold");
}

bool TollbeckService::Start()
{
    const Core::String folder =
        (places.dataFolder.Length() != 0 ? places.dataFolder : DefaultDataFolder()).TrimEnd();
    const DWORD attributes = GetFileAttributesA(folder.data);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // A folder that cannot be made shows later, when the configuration cannot be saved.
        SHCreateDirectoryExA(nullptr, folder.data, nullptr);
    }
    if (!serviceLog)
        serviceLog.reset(new ServiceLog(places.traceFolder));
    stopping.Reset();
    session.reset(new Session(this, places.settings, nullptr, stopping.Handle()));
    listener.reset(new Listener(this, places.pipeName, Listener::PipeSettings(), serviceLog.get()));
    credentialComponent = CredentialLibrary::Load(
        places.componentFolder.empty() ? CredentialLibrary::ProgramFolder() : places.componentFolder);
    // The host's stop event ends a download that would hold the start; without a host, the
    // store's download is Stop's to end like the session's requests.
    const HANDLE startCancel = hostStop != nullptr ? hostStop : stopping.Handle();
    configuration.reset(new Configuration(Core::Path::Combine(folder, Configuration::FileName),
                                          serviceLog.get(), places.settings, startCancel));
    // Without a configuration the service still runs: the store says what failed.
    configuration->Load();
    // A stop that came meanwhile: the host stops this object as soon as the start returns.
    if (WaitForSingleObject(startCancel, 0) == WAIT_OBJECT_0)
        return true;
    // A pipe served by someone else would take this service's clients: it does not run beside
    // it. A pipe that fails for another reason leaves the service running without one.
    PipeListener::NameTaken taken = PipeListener::NameTaken::No;
    if (!listener->Start(&taken) && taken != PipeListener::NameTaken::No) {
        serviceLog->LogServiceError(
            PipeListener::NameTakenText(places.pipeName, taken, L"The service does not start."));
        return false;
    }
    return true;
}

bool TollbeckService::Stop()
{
    // The login in flight ends at once (its web requests are cancelled) and no other starts:
    // every session request waiting for it is answered while the pipe still serves.
    stopping.Set();
    if (session)
        session->Stop();
    listener.reset();
    credentialComponent.reset();
    configuration.reset();
    session.reset();
    serviceLog.reset();
    return true;
}

uint32_t TollbeckService::Login(uint64_t& sessionId, uint8_t (&key)[KeySize], const Park& park)
{
    if (!configuration || !session)
        return NoLoginServer;
    std::unique_ptr<Core::Uri> endpoint;
    if (!configuration->ReadUrl("Login", endpoint))
        return NoLoginServer;
    const int32_t now = session->HeldSession(sessionId, key);
    if (now != Session::NotHeld)
        return static_cast<uint32_t>(now);
    session->Join(*endpoint, park());
    return Waiting;
}

ICredentialComponent* TollbeckService::GetCredentialComponent()
{
    return credentialComponent.get();
}

}  // namespace Service
}  // namespace Tollbeck
