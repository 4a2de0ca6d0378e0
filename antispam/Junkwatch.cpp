#include "antispam/Junkwatch.h"

#include "core/win32/Windows.h"

#include <ntsecapi.h>
#include <objbase.h>
#include <sddl.h>

#include <cstdio>
#include <cstring>

#include "antispam/ServiceListener.h"
#include "client/Client.h"
#include "client/ClientResult.h"
#include "client/ServiceConnector.h"
#include "core/Convert.h"
#include "core/Exception.h"
#include "core/MutexLock.h"
#include "core/Stream.h"
#include "core/Thread.h"
#include "core/TimeSpan.h"
#include "core/UnicodeString.h"
#include "core/Uri.h"
#include "core/crypto/SHA1Digest.h"
#include "core/net/HttpWebRequest.h"
#include "core/net/WebProxy.h"
#include "core/net/WebRequest.h"
#include "core/win32/Registry.h"
#include "core/win32/LocalBlock.h"
#include "core/win32/RegistryKey.h"
#include "core/win32/UniqueOwner.h"
#include "core/xml/XmlDocument.h"
#include "core/xml/XmlElement.h"
#include "protocol/PipeNames.h"

namespace Tollbeck {
namespace Antispam {

const char* const Junkwatch::DefaultStatisticsServer = "statistics.vantrel.invalid";

namespace {

const char* const ProductKeyPath = "SOFTWARE\\Vantrel\\Quenfold\\Antispam";
const char* const VersionsKeyPath = "SOFTWARE\\Vantrel\\Quenfold\\Versions";
// The trailing backslash is how the proxy settings have always been opened.
const char* const SettingsKeyPath = "SOFTWARE\\Vantrel\\Quenfold\\";

const uint32_t StatisticsSize = 24;
const int TagSize = 16;
// Reload without writing to the cache.
const int32_t NoCachePolicy = 6;

// The first 16 bytes of SHA-1 over "<total>/<spam>". The numbers are printed signed, as
// every stored value was tagged.
void StatisticsTag(uint32_t total, uint32_t spam, uint8_t tag[TagSize])
{
    const Core::String text =
        Core::String::Format("%d/%d", static_cast<int32_t>(total), static_cast<int32_t>(spam));
    uint8_t digest[Core::Crypto::SHA1Digest::DigestSize];
    Core::Crypto::SHA1Digest sha1;
    sha1.Initialize();
    sha1.Update(text.data, text.Length());
    sha1.Final(digest);
    std::memcpy(tag, digest, TagSize);
}

// The upload stamp, read on every counted message once uploads are due: one registry call
// for the text it is written as; any other form, or a longer text, read as
// RegistryKey::GetValue reads a text.
bool GetStamp(const Core::Win32::RegistryKey& key, Core::String& stamp)
{
    char text[64];
    uint32_t size = sizeof text;
    uint32_t type = 0;
    if (key.GetValue("StatisticsLastSentUtc", text, size, &type) &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // Written without its NUL: the data's size bounds the text.
        uint32_t length = 0;
        while (length < size && text[length] != '\0')
            ++length;
        stamp = Core::String(0, static_cast<int>(length), text);
        return true;
    }
    return key.GetValue("StatisticsLastSentUtc", stamp);
}

// A REG_DWORD value; false, value untouched, when it is missing or of another type or size.
bool GetDword(const Core::Win32::RegistryKey& key, const char* name, uint32_t& value)
{
    uint32_t read = 0;
    uint32_t size = sizeof read;
    uint32_t type = 0;
    if (!key.GetValue(name, &read, size, &type) || type != REG_DWORD || size != sizeof read)
        return false;
    value = read;
    return true;
}

// A "ProxyBypassLocal" that is missing or no DWORD lets local names bypass the proxy.
bool BypassLocal(const Core::Win32::RegistryKey& settings)
{
    uint32_t value = 0;
    return !GetDword(settings, "ProxyBypassLocal", value) || value != 0;
}

// The local security authority's policy handles and the blocks it hands out.
struct LsaHandleTraits
{
    typedef LSA_HANDLE Type;
    static LSA_HANDLE Empty() { return nullptr; }
    static bool IsValid(LSA_HANDLE handle) { return handle != nullptr; }
    void Close(LSA_HANDLE handle) const { LsaClose(handle); }
};
struct LsaBlockTraits
{
    typedef void* Type;
    static void* Empty() { return nullptr; }
    static bool IsValid(void* block) { return block != nullptr; }
    void Close(void* block) const { LsaFreeMemory(block); }
};

// The identifier and the SID are zeroed before their memory goes, on every way out.
class WipedText
{
public:
    WipedText() = default;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { text.Wipe(); }

    Core::String text;
};

}  // namespace

// Runs one upload of the counts it is given (SendStatistics) on a thread of its own, so that
// the pipe's threads never wait for the statistics server; its quit event (set by Stop and the
// destructor) cancels the exchange at once. Begun by UpdateStatistics under the statistics
// lock; at its end it takes that lock to say the upload is over.
class Junkwatch::Uploader : public Core::Thread
{
public:
    Uploader(Junkwatch* service, int32_t joinTimeout)
        : Core::Thread(joinTimeout), service(service), total(0), spam(0)
    {
    }
    ~Uploader() override { Stop(true); }
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    // Begins the upload of these counts; false when it could not (a thread not yet gone).
    // Called under the statistics lock while no upload is under way.
    bool Begin(uint32_t uploadTotal, uint32_t uploadSpam)
    {
        total = uploadTotal;
        spam = uploadSpam;
        return Start() == 1;
    }
    // The upload's cancel event: set from Stop until the next Begin.
    HANDLE Cancel() const { return QuitEvent(); }

    // What a stop that had to terminate the upload thread leaves behind.
    static const char* const TerminatedText;

protected:
    // Runs on the upload thread.
    uint32_t Run() override
    {
        try {
            service->SendStatistics(total, spam);
        } catch (Core::Exception* e) {
            // The one kind thrown by pointer (a folder or value the system cannot name).
            delete e;
            printf("ERROR: Exception while trying to send the statistics!\r\n");
        } catch (...) {
            printf("ERROR: Exception while trying to send the statistics!\r\n");
        }
        {
            Core::MutexLock lock(service->statisticsLock);
            service->uploading = false;
        }
        service->RequestEnded(false);
        return 0;
    }

    // Runs on the stopping thread once the upload thread was terminated: an error entry says so.
    void OnTerminated_() override
    {
        service->LogError(ERROR_TIMEOUT, Core::UnicodeString(Core::String(TerminatedText)));
    }

private:
    Junkwatch* service;  // not owned: owns us
    // Set by Begin before the thread starts, read by it.
    uint32_t total;
    uint32_t spam;
};

const char* const Junkwatch::Uploader::TerminatedText =
    "The statistics upload did not end within its time after the stop and was terminated.";

Junkwatch::Settings::Settings()
    : machine(&Core::Win32::Registry::LocalMachine()), pipeName(PipeNames::Antispam),
      coordinatorPipe(nullptr), coordinatorTimeout(ServiceConnector::DefaultIoTimeout),
      cancelIdleTimer(CancelWaitableTimer), machineSid(&Junkwatch::GetMachineSid),
      uploadJoinTimeout(Core::Thread::DefaultJoinTimeout)
{
}

Junkwatch::Junkwatch() : Junkwatch(Settings()) {}

Junkwatch::Junkwatch(const Settings& settings)
    : settings(settings), idleTimeout(0), inFlight(0), idleDeadline(0), countdownEnded(false),
      quiet(CreateEventW(nullptr, TRUE, TRUE, nullptr)), uploading(false), stopping(false), attempted(false),
      uploader(new Uploader(this, settings.uploadJoinTimeout))
{
    productKey.reset(settings.machine->CreateSubKey(ProductKeyPath));

    std::unique_ptr<Core::Win32::RegistryKey> versions(settings.machine->OpenSubKey(VersionsKeyPath));
    if (versions && !versions->GetValue("Antispam", version))
        versions->GetValue("AntispamExchange", version);

    // Unsigned: a DWORD of 0x80000000 or more is a long timeout, not a negative one.
    if (productKey)
        GetDword(*productKey, "IdleTimeout", idleTimeout);

    idleTimer.Reset(CreateWaitableTimerW(nullptr, TRUE, nullptr));
    ResetIdleTimer();
}

Junkwatch::~Junkwatch()
{
    // Connections go before what their requests use: the timer they restart, the key they
    // count in. An upload under way ends first, and none begins after it.
    {
        Core::MutexLock lock(statisticsLock);
        stopping = true;
    }
    uploader.reset();
    listener.reset();
    if (idleTimer)
        CancelWaitableTimer(idleTimer.Get());
    idleTimer.Reset();
    productKey.reset();
    client.reset();
}

bool Junkwatch::Start()
{
    {
        Core::MutexLock lock(statisticsLock);
        stopping = false;
    }
    if (!client) {
        std::unique_ptr<Tollbeck::Client> registering(
            new Tollbeck::Client("Service", settings.coordinatorPipe, settings.coordinatorTimeout));
        // A register answer whose status is not "registered" also gives 1: the state tells.
        int32_t state = Tollbeck::Client::StateNone;
        if (registering->Register() == ClientResult::Success &&
            registering->GetState(&state) == ClientResult::Success &&
            state == Tollbeck::Client::StateRegistered)
            client = std::move(registering);
    }
    if (!client)
        return false;
    if (!listener)
        listener.reset(new ServiceListener(this, settings.pipeName));
    PipeListener::NameTaken taken = PipeListener::NameTaken::No;
    if (listener->Listen(&taken))
        return true;
    // Serving the pipe is the service's work: beside another server of its name it does not
    // run, and says so where an administrator looks.
    if (taken != PipeListener::NameTaken::No)
        client->LogError(
            ERROR_SERVICE_NOT_ACTIVE,
            PipeListener::NameTakenText(settings.pipeName, taken, L"The service does not start."));
    return false;
}

bool Junkwatch::Stop()
{
    // An upload holds the countdown and its request: it ends now, and none begins until Start.
    {
        Core::MutexLock lock(statisticsLock);
        stopping = true;
    }
    uploader->Stop(true);
    bool idle = false;
    {
        Core::MutexLock lock(idleLock);
        idle = countdownEnded ||
               (idleTimer && idleTimeout != 0 && WaitForSingleObject(idleTimer.Get(), 0) == WAIT_OBJECT_0);
    }
    if (listener && idle) {
        // Requests that began after the countdown ended were accepted: they are finished and
        // answered, and their answers left for the clients to take, before the pipe goes.
        WaitQuiet(DrainTimeout);
        listener->StopLettingAnswersBeTaken();
    }
    listener.reset();
    return true;
}

void Junkwatch::LogError(uint32_t code, const Core::UnicodeString& text)
{
    if (client)
        client->LogError(code, text);
}

void Junkwatch::ResetIdleTimer()
{
    if (!idleTimer || idleTimeout == 0)
        return;
    Core::MutexLock lock(idleLock);
    idleDeadline = GetTickCount64() + idleTimeout;
    LARGE_INTEGER due;
    due.QuadPart = IdleDueTime(idleTimeout);
    SetWaitableTimer(idleTimer.Get(), &due, 0, nullptr, nullptr, FALSE);
}

bool Junkwatch::WaitQuiet(DWORD milliseconds) const
{
    return quiet && WaitForSingleObject(quiet.Get(), milliseconds) == WAIT_OBJECT_0;
}

void Junkwatch::RequestStarted()
{
    Core::MutexLock lock(idleLock);
    if (inFlight++ != 0)
        return;
    if (quiet)
        ResetEvent(quiet.Get());
    if (!idleTimer || idleTimeout == 0)
        return;
    // An idle stop now would drop a request the service has begun to take.
    settings.cancelIdleTimer(idleTimer.Get());
    // A countdown that has ended has woken the host, which stops us: this request is finished
    // before that (Stop), and the countdown is not started again. Read after the cancel, which
    // leaves a fired timer signalled and keeps it from firing later: the state is final.
    if (WaitForSingleObject(idleTimer.Get(), 0) == WAIT_OBJECT_0)
        countdownEnded = true;
}

void Junkwatch::RequestEnded(bool restart)
{
    Core::MutexLock lock(idleLock);
    if (inFlight == 0 || --inFlight != 0)
        return;
    if (idleTimer && idleTimeout != 0 && !countdownEnded) {
        if (restart) {
            ResetIdleTimer();
        } else {
            // Only classified messages keep the service awake: the countdown goes on.
            const ULONGLONG now = GetTickCount64();
            LARGE_INTEGER due;
            due.QuadPart = IdleDueTime(idleDeadline > now ? static_cast<uint32_t>(idleDeadline - now) : 0);
            SetWaitableTimer(idleTimer.Get(), &due, 0, nullptr, nullptr, FALSE);
        }
    }
    if (quiet)
        SetEvent(quiet.Get());
}

int64_t Junkwatch::IdleDueTime(uint32_t milliseconds)
{
    return -static_cast<int64_t>(milliseconds) * 10000;
}

bool Junkwatch::ReadStatistics(uint32_t& total, uint32_t& spam) const
{
    uint8_t stored[StatisticsSize];
    uint32_t size = sizeof stored;
    uint32_t type = 0;
    // A longer value does not fit the buffer and reads as missing.
    if (!productKey->GetValue("Statistics", stored, size, &type) || type != REG_BINARY ||
        size != StatisticsSize)
        return false;
    uint32_t storedTotal;
    uint32_t storedSpam;
    std::memcpy(&storedTotal, stored, sizeof storedTotal);
    std::memcpy(&storedSpam, stored + 4, sizeof storedSpam);
    uint8_t tag[TagSize];
    StatisticsTag(storedTotal, storedSpam, tag);
    if (std::memcmp(tag, stored + 8, TagSize) != 0)
        return false;
    total = storedTotal;
    spam = storedSpam;
    return true;
}

bool Junkwatch::UpdateStatistics(Rfc822Classifier::ClassifierResult result)
{
    if (!productKey)
        return true;
    uint32_t total = 0;
    uint32_t spam = 0;
    {
        Core::MutexLock lock(statisticsLock);
        if (!ReadStatistics(total, spam)) {
            total = 0;
            spam = 0;
        }
        ++total;
        if (result == Rfc822Classifier::Spam)
            ++spam;

        uint8_t value[StatisticsSize];
        std::memcpy(value, &total, sizeof total);
        std::memcpy(value + 4, &spam, sizeof spam);
        StatisticsTag(total, spam, value + 8);
        productKey->SetRawValue("Statistics", REG_BINARY, value, sizeof value);

        // Nothing to send yet, another connection is sending, or the service is stopping.
        if (total < UploadThreshold || uploading || stopping || !UploadDue(Core::DateTime::UtcNow()))
            return true;
        // The countdown is held from here until the upload thread is done.
        uploading = true;
        RequestStarted();
        if (!uploader->Begin(total, spam)) {
            uploading = false;
            RequestEnded(false);
        }
    }
    return true;
}

bool Junkwatch::UploadDue(const Core::DateTime& now) const
{
    // A stamp in the future gives a negative span and also waits.
    Core::String stamp;
    Core::DateTime sent;
    if (GetStamp(*productKey, stamp) && stamp.Length() > 0 &&
        Core::DateTime::TryParseExact(stamp.data, "s", sent) && now.Subtract(sent).TotalDays() < 1.0)
        return false;
    return !attempted || now.Subtract(lastAttempt).TotalDays() >= 1.0;
}

void Junkwatch::SendStatistics(uint32_t total, uint32_t spam)
{
    const Core::DateTime now = Core::DateTime::UtcNow();
    if (total < UploadThreshold || !productKey || !UploadDue(now))
        return;

    WipedText id;
    WipedText sid;
    if (!GetInstallationId(id.text) || !settings.machineSid(sid.text))
        return;
    if (!Upload(total, spam, id.text, sid.text))
        return;

    // One attempt a day, whatever the server answered.
    attempted = true;
    lastAttempt = now;
    const Core::String sentText = now.ToString();
    if (sentText.Length() > 0)
        productKey->SetStringValue("StatisticsLastSentUtc", sentText.data,
                                   static_cast<uint32_t>(sentText.Length()));
}

bool Junkwatch::Upload(uint32_t total, uint32_t spam, const Core::String& id, const Core::String& sid)
{
    std::unique_ptr<Core::Win32::RegistryKey> machineSettings(settings.machine->OpenSubKey(SettingsKeyPath));
    Core::String server;
    if (!machineSettings || !machineSettings->GetValue("StatisticsServer", server) || server.Length() == 0)
        server = DefaultStatisticsServer;

    // Declared first, deleted last: the request uses the proxy until it goes.
    std::unique_ptr<Core::Net::WebProxy> proxy;
    std::unique_ptr<Core::Net::HttpWebRequest> request(Core::Net::WebRequest::Create(
        Core::Uri(Core::String::Format("http://%s/statistics/antispam.aspx", server.data))));
    if (!request)
        return false;
    request->CachePolicy = NoCachePolicy;
    if (machineSettings) {
        Core::String address;
        if (machineSettings->GetValue("Proxy", address)) {
            proxy.reset(new Core::Net::WebProxy(address, BypassLocal(*machineSettings)));
            Core::String bypass;
            if (machineSettings->GetValue("ProxyBypass", bypass) && bypass.Length() > 0)
                bypass.Split(' ', proxy->BypassList());
            request->Proxy = proxy.get();
        }
        Core::String agent;
        if (machineSettings->GetValue("AgentString", agent))
            request->Headers.Set("User-Agent", agent);
        machineSettings.reset();
    }
    request->Timeout = UploadTimeout;
    request->CancelEvent = uploader->Cancel();
    request->Method = "POST";
    request->Headers.Set("Content-Type", "text/xml");
    request->Headers.Set("TK-Serial", id);

    Core::Stream* body = request->GetRequestStream();
    if (body == nullptr)
        return false;

    Core::Xml::XmlDocument document;
    Core::Xml::XmlElement* root = document.CreateElement("Statistics");
    Core::Xml::XmlElement* counts = document.CreateElement("Antispam");
    if (version.Length() > 0)
        counts->SetAttribute("version", version);
    counts->SetAttribute("count", Core::Convert::ToString(total));
    counts->SetAttribute("spam", Core::Convert::ToString(spam));
    root->AppendChild(counts);
    document.AppendChild(root);

    // The hash covers the document as sent followed by the machine's SID.
    WipedText hashed;
    document.WriteTo(hashed.text);
    hashed.text.Append(sid);
    uint8_t digest[Core::Crypto::SHA1Digest::DigestSize];
    Core::Crypto::SHA1Digest sha1;
    sha1.Initialize();
    sha1.Update(hashed.text.data, hashed.text.Length());
    sha1.Final(digest);
    hashed.text.Wipe();
    request->Headers.Set("TK-Hash", Core::Convert::ToHexString(digest, sizeof digest));

    document.Save(body);
    try {
        request->GetResponse();
    } catch (const Core::Exception&) {
        // A refused, failed or timed-out exchange still counts as the day's attempt.
    }
    return true;
}

bool Junkwatch::GetMachineSid(Core::String& sid)
{
    LSA_OBJECT_ATTRIBUTES attributes = {};
    Core::Win32::UniqueOwner<LsaHandleTraits> policy;
    if (LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, policy.Receive()) != 0)
        return false;
    Core::Win32::UniqueOwner<LsaBlockTraits> domain;
    if (LsaQueryInformationPolicy(policy.Get(), PolicyAccountDomainInformation, domain.Receive()) != 0)
        return false;
    const auto* account = static_cast<const POLICY_ACCOUNT_DOMAIN_INFO*>(domain.Get());
    char* text = nullptr;
    if (account != nullptr && account->DomainSid != nullptr &&
        ConvertSidToStringSidA(account->DomainSid, &text)) {
        Core::Win32::LocalBlock owned(text);
        sid = text;
    }
    return true;
}

bool Junkwatch::GetInstallationId(Core::String& id)
{
    if (!productKey)
        return false;
    if (productKey->GetValue("InstallationId", id) && id.Length() > 0)
        return true;

    GUID guid;
    wchar_t text[40] = {};
    if (FAILED(CoCreateGuid(&guid)) || StringFromGUID2(guid, text, sizeof text / sizeof text[0]) == 0)
        return false;
    WipedText made;
    made.text = text;
    // Without a stored identifier every upload would name another installation.
    if (made.text.Length() == 0 || !productKey->SetStringValue("InstallationId", made.text.data,
                                                               static_cast<uint32_t>(made.text.Length() + 1)))
        return false;
    id = made.text;
    return true;
}

}  // namespace Antispam
}  // namespace Tollbeck
