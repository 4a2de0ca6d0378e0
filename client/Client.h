#ifndef CLIENT_CLIENT_H
#define CLIENT_CLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/String.h"
#include "core/UnicodeString.h"
#include "core/win32/Windows.h"
#include "core/xml/XmlDocument.h"
#include "protocol/ScopedMessage.h"

namespace Tollbeck {

class ITollbeckMessage;
class ServiceConnector;

// A program's one connection to the coordinator: the module name it registers under
// ("Service", "Updater"), its registration state, its locale document and the connector
// that performs the pipe exchanges. Created and registered on the thread that starts the
// service; later requests may come from several threads, which the connector serialises.
// Results are the codes of ClientResult. The constructors throw only std::bad_alloc and,
// from the locale loading, `Core::ArgumentException*` BY POINTER when the system cannot
// name the program-files folder (the service host's catch-all takes it).
class Client
{
public:
    static constexpr int32_t StateNone = 0;
    static constexpr int32_t StateRegistering = 1;
    static constexpr int32_t StateRegistered = 2;

    // Where LoadLocale looks for the module's locale file. The default is the machine's:
    // the user's default locale, HKEY_CLASSES_ROOT and the program-files folder.
    struct LocaleSource
    {
        LocaleSource();

        uint32_t localeId;          // handed to ConvertDefaultLocale; LOCALE_USER_DEFAULT
        HKEY languageRoot;          // not owned: holds "MIME\Database\Rfc1766"
        Core::String programFiles;  // empty: the folder CSIDL_PROGRAM_FILES names
    };

    // The coordinator's pipe, the default I/O time-out, the machine's locale.
    explicit Client(const Core::String& clientName);
    // Another pipe name (null: the coordinator's) and I/O time-out in ms, for tools and tests.
    Client(const Core::String& clientName, const wchar_t* pipeName, uint32_t ioTimeout);
    // As above, with the locale looked up elsewhere (tests).
    Client(const Core::String& clientName, const wchar_t* pipeName, uint32_t ioTimeout,
           const LocaleSource& localeSource);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    // Closes the pipe.
    virtual ~Client();

    // Stores the state (0 none, 1 registering, 2 registered); always 1.
    int GetState(int32_t* out) const;
    // Sets any state; always 1.
    int SetState(int32_t newState);

    // Registers the module with the coordinator under the first 32 characters of its name,
    // holding the connector's exchange lock throughout, so a log writer waits for the outcome.
    // 9 when a registration has begun already (nothing is sent); a failed exchange gives its
    // code with the state back at 0. Then: a register answer gives 1, with the state 2 only
    // when its status is 2 (registered), else 0, so callers also check GetState; an error
    // answer prints "ERR-<code> " to stdout and gives 13; any other answer 19 (both leave
    // the state at 1). A thread that ends inside Register leaves no trace: the next thread to
    // take the exchange lock puts the state back to 0.
    int Register();

    // Loads "<module>.Locale" from "<program files>\Vantrel\Quenfold\<language>", else from
    // its "en" folder, into the locale document; the language is the first two characters
    // of the locale's entry under "MIME\Database\Rfc1766" (empty when there is none). True
    // when a file was found and loaded; false, with the document untouched, when neither
    // file exists, and false when the file does not parse. The constructor calls it once.
    // Throws `Core::ArgumentException*` as the constructor does.
    bool LoadLocale();

    // Event types and ids of the three log forms; a number of NoNumber means none.
    static constexpr uint16_t ErrorEventType = 1;        // EVENTLOG_ERROR_TYPE
    static constexpr uint16_t WarningEventType = 2;      // EVENTLOG_WARNING_TYPE
    static constexpr uint16_t InformationEventType = 4;  // EVENTLOG_INFORMATION_TYPE
    static constexpr uint32_t InformationEventId = 0xC0020100;
    static constexpr uint32_t ErrorEventId = 0xC0020101;
    static constexpr uint32_t WarningEventId = 0xC0020102;
    static constexpr uint32_t NoNumber = 0xFFFFFFFF;
    // The coordinator's error code for a request from a connection that has not registered.
    static constexpr uint32_t NotInClientStateCode = 9;

    // Sends one entry for the coordinator's event log (category 0 whatever is given: the
    // record's category is always 0). 9 when the client never registered (nothing is sent),
    // an exchange's failure code, 13 for an error answer, 19 for another answer; 1 on a
    // success answer. After a coordinator restart the connection is new and unregistered:
    // when the old one broke (18), or the coordinator answers "not in client state" (9) to a
    // registered client, the client registers again under its name and sends the entry once
    // more; a second failure is returned as it is. A registration so lost (the coordinator
    // was not back yet) is tried again by the next WriteLog before it sends: the entries
    // written meanwhile are lost (their result says why), the first one after the coordinator
    // is back is delivered. At most one registration per call. Any thread: the whole write,
    // the state check and a new registration included, holds the connector's exchange lock,
    // so a writer that comes while another re-registers waits for the registration and then
    // sends.
    int WriteLog(uint16_t eventType, uint16_t category, uint32_t eventId, const Core::UnicodeString& text,
                 uint32_t number);
    // The three forms the services write; their results are WriteLog's.
    int LogInformation(const Core::UnicodeString& text);
    int LogError(uint32_t code, const Core::UnicodeString& text);
    // code is not sent: a warning carries no number.
    int LogWarning(uint32_t code, const Core::UnicodeString& text);

    const Core::String& GetClientName() const;
    // The two-letter language of the locale, empty when it could not be found.
    const Core::String& GetLanguageCode() const { return languageCode; }
    const Core::Xml::XmlDocument& GetLocaleDocument() const { return localeDocument; }
    // The transport, for requests beyond registration (log entries). Owned by the client.
    ServiceConnector* GetConnector() const;

private:
    friend class ServiceConnector;

    // Runs on the thread that took the exchange lock over from a thread that ended holding
    // it, under that lock, before anything else: a registration that thread left at 1 goes
    // back to 0, so the next call proceeds.
    void OnHolderEnded_();
    // Under the exchange lock: registers the connection anew after the registration was
    // lost. 1 when registered; else Register's failure, or 9 for an answer that did not
    // register, with the state at 0 and the loss kept for the next WriteLog.
    int RegisterAgain();
    // One exchange of a request made with new (null when it could not be: the connector then
    // answers 2); the request is ended whatever happens, the answer goes to answer's holder.
    int Exchange(ITollbeckMessage* request, ScopedMessage& answer);
    // One write-log exchange; errorCode gets the code of an error answer (13).
    int SendLogEntry(uint16_t eventType, uint32_t eventId, const Core::UnicodeString& text, uint32_t number,
                     uint32_t& errorCode);

    // Changed under the connector's exchange lock (Register, WriteLog) or by SetState; read
    // by GetState without it.
    std::atomic<int32_t> state;
    // Guarded by the connector's exchange lock.
    bool registrationUnderWay;  // Register set the state to 1 and has not settled it yet
    bool registrationLost;      // registered once, lost to a coordinator restart, not yet back
    Core::String clientName;
    Core::String languageCode;  // empty until the locale loader sets it
    Core::Xml::XmlDocument localeDocument;
    LocaleSource localeSource;
    // Declared last, destroyed first: the pipe closes before the rest ends.
    std::unique_ptr<ServiceConnector> connector;
};

}  // namespace Tollbeck

#endif  // CLIENT_CLIENT_H
