#include "client/Client.h"

#include <shlobj.h>

#include <cstdio>
#include <new>

#include "client/ClientResult.h"
#include "client/ClientTrace.h"
#include "client/ServiceConnector.h"
#include "core/File.h"
#include "core/GetSpecialFolderPath.h"
#include "core/Path.h"
#include "core/win32/RegistryKey.h"
#include "protocol/ErrorResponseMessage.h"
#include "protocol/ITollbeckMessage.h"
#include "protocol/MessageRecord.h"
#include "protocol/RegisterClientRequestMessage.h"
#include "protocol/RegisterClientResponseMessage.h"
#include "protocol/WriteLogRequestMessage.h"

namespace Tollbeck {

Client::Client(const Core::String& clientName)
    : Client(clientName, nullptr, ServiceConnector::DefaultIoTimeout)
{
}

Client::Client(const Core::String& clientName, const wchar_t* pipeName, uint32_t ioTimeout)
    : Client(clientName, pipeName, ioTimeout, LocaleSource())
{
}

Client::Client(const Core::String& clientName, const wchar_t* pipeName, uint32_t ioTimeout,
               const LocaleSource& localeSource)
    : state(StateNone), registrationUnderWay(false), registrationLost(false), clientName(clientName),
      localeSource(localeSource), connector(new ServiceConnector(this, pipeName, ioTimeout))
{
    // Whether a locale was found changes nothing else.
    LoadLocale();
}

Client::LocaleSource::LocaleSource() : localeId(LOCALE_USER_DEFAULT), languageRoot(HKEY_CLASSES_ROOT) {}

Client::~Client() {}

int Client::GetState(int32_t* out) const
{
    if (out != nullptr) {
        *out = state;
    }
    return ClientResult::Success;
}

int Client::SetState(int32_t newState)
{
    state = newState;
    return ClientResult::Success;
}

int Client::Register()
{
    // The check and the change of the state are one step for every thread that registers
    // or writes.
    ServiceConnector::ExchangeLock lock(*connector);
    ClientTrace::Write("Register()\r\n");
    if (state != StateNone) {
        return ClientResult::WrongState;
    }
    state = StateRegistering;
    registrationUnderWay = true;

    // A request that cannot be allocated goes to the connector as none, which answers 2.
    const char* name = clientName.CStr();
    ScopedMessage answer;
    int result = Exchange(new (std::nothrow) RegisterClientRequestMessage(name), answer);
    registrationUnderWay = false;
    if (result != ClientResult::Success) {
        state = StateNone;
        return result;
    }

    switch (answer->GetType()) {
    case MessageType::ErrorResponse:
        printf("ERR-%d ", static_cast<int>(static_cast<ErrorResponseMessage*>(answer.get())->GetCode()));
        result = ClientResult::ErrorAnswer;
        break;
    case MessageType::RegisterClientResponse:
        // Any other status is not registered, yet the result stays 1: callers check the state.
        state = static_cast<RegisterClientResponseMessage*>(answer.get())->GetStatus() ==
                        RegisterClientResponseMessage::RegisteredStatus
                    ? StateRegistered
                    : StateNone;
        break;
    default:
        result = ClientResult::UnexpectedAnswer;
        break;
    }
    if (state == StateRegistered)
        registrationLost = false;
    return result;
}

void Client::OnHolderEnded_()
{
    // Register begins only from 0. A lost registration stays lost, so WriteLog tries again.
    if (registrationUnderWay) {
        registrationUnderWay = false;
        state = StateNone;
    }
}

int Client::Exchange(ITollbeckMessage* request, ScopedMessage& answer)
{
    ScopedMessage ownedRequest(request);
    ITollbeckMessage* received = nullptr;
    const int result = connector->SendRequest(ownedRequest.get(), &received);
    answer.reset(received);
    return result;
}

namespace {

// The language entries' key; its values are named by the locale as "%04X".
const char* const LanguageKey = "MIME\\Database\\Rfc1766";
const char* const FallbackLanguage = "en";

// The first two characters of the locale's language entry, or empty.
Core::String LanguageOf(HKEY root, uint32_t localeId)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, LanguageKey, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return Core::String();
    Core::Win32::RegistryKey key(opened);
    const uint32_t locale = ConvertDefaultLocale(static_cast<LCID>(localeId));
    Core::String entry;
    if (!key.GetValue(Core::String::Format("%04X", static_cast<unsigned>(locale & 0xFFFF)), entry))
        return Core::String();
    // A text of fewer than two characters gives what there is.
    return entry.Substring(0, 2);
}

}  // namespace

bool Client::LoadLocale()
{
    if (languageCode.Length() == 0)
        languageCode = LanguageOf(localeSource.languageRoot, localeSource.localeId);

    const Core::String fileName = Core::String::Format("%s.Locale", clientName.CStr());
    const Core::String programFiles = localeSource.programFiles.Length() != 0
                                          ? localeSource.programFiles
                                          : Core::GetSpecialFolderPath(CSIDL_PROGRAM_FILES);
    const Core::String product =
        Core::Path::Combine(Core::Path::Combine(programFiles, "Vantrel"), "Quenfold");
    Core::String candidate = Core::Path::Combine(Core::Path::Combine(product, languageCode), fileName);
    if (!Core::File::Exists(candidate)) {
        // The language code stays as found: only the file falls back.
        candidate = Core::Path::Combine(Core::Path::Combine(product, FallbackLanguage), fileName);
        if (!Core::File::Exists(candidate))
            return false;
    }
    return localeDocument.Load(candidate);
}

int Client::WriteLog(uint16_t eventType, uint16_t category, uint32_t eventId, const Core::UnicodeString& text,
                     uint32_t number)
{
    // One turn of the lock for the whole write, the state check included: a writer that
    // comes while another thread registers again finds the registration done and only sends.
    ServiceConnector::ExchangeLock lock(*connector);
    // The coordinator was not back when the registration was lost: try once more first.
    const bool registeringFirst = state == StateNone && registrationLost;
    if (registeringFirst) {
        const int registered = RegisterAgain();
        if (registered != ClientResult::Success) {
            return registered;
        }
    }
    if (state < StateRegistered) {
        return ClientResult::WrongState;
    }
    uint32_t errorCode = 0;
    int result = SendLogEntry(eventType, eventId, text, number, errorCode);
    const bool connectionBroke = result == ClientResult::WriteFailed;
    const bool unregistered =
        result == ClientResult::ErrorAnswer && errorCode == NotInClientStateCode && state == StateRegistered;
    if (registeringFirst || (!connectionBroke && !unregistered)) {
        return result;
    }
    // The coordinator was restarted: register the new connection and send the entry again.
    result = RegisterAgain();
    if (result != ClientResult::Success) {
        return result;
    }
    return SendLogEntry(eventType, eventId, text, number, errorCode);
}

int Client::RegisterAgain()
{
    state = StateNone;
    // Kept until a registration succeeds, also when this thread ends inside Register.
    registrationLost = true;
    connector->Close();
    const int result = Register();
    if (state == StateRegistered) {
        return ClientResult::Success;
    }
    // An answer that did not register (refused, an error, another type) would otherwise
    // leave the state at 1 and stop logging for good; the next entry tries again.
    state = StateNone;
    return result != ClientResult::Success ? result : ClientResult::WrongState;
}

int Client::SendLogEntry(uint16_t eventType, uint32_t eventId, const Core::UnicodeString& text,
                         uint32_t number, uint32_t& errorCode)
{
    ScopedMessage answer;
    int result =
        Exchange(new (std::nothrow) WriteLogRequestMessage(eventType, eventId, text, number), answer);
    if (result != ClientResult::Success) {
        return result;
    }
    switch (answer->GetType()) {
    case MessageType::SuccessResponse:
        return ClientResult::Success;
    case MessageType::ErrorResponse:
        errorCode = static_cast<ErrorResponseMessage*>(answer.get())->GetCode();
        return ClientResult::ErrorAnswer;
    default:
        return ClientResult::UnexpectedAnswer;
    }
}

int Client::LogInformation(const Core::UnicodeString& text)
{
    return WriteLog(InformationEventType, 0, InformationEventId, text, NoNumber);
}

int Client::LogError(uint32_t code, const Core::UnicodeString& text)
{
    return WriteLog(ErrorEventType, 0, ErrorEventId, text, code);
}

int Client::LogWarning(uint32_t code, const Core::UnicodeString& text)
{
    return WriteLog(WarningEventType, 0, WarningEventId, text, NoNumber);
}

const Core::String& Client::GetClientName() const
{
    return clientName;
}

ServiceConnector* Client::GetConnector() const
{
    return connector.get();
}

}  // namespace Tollbeck
